#pragma once

// What the pull parser's readers share besides the parser state: the input
// being read, how a character is read from it, and byte tables.
//
// The scanner reads bytes: UTF-8, or ISO-8859-1 where a document declares
// it. A document in another encoding is transcoded to UTF-8 before it is
// scanned, and replacement texts of entities are held in UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "xml/CharClass.h"
#include "xml/Codec.h"
#include "xml/XmlErrors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml {

enum Phase : uint8_t {
    kPhaseDetect,
    kPhaseDecl,
    kPhaseProlog,
    kPhaseContent,
    kPhaseEpilog,
    kPhaseDone
};

inline constexpr int kContinue = -1; // internal: something was consumed, no event yet

// Bytes of UTF-8 a transcoded document is read in at first.
inline constexpr size_t kTranscodeSlice = 32 * 1024;

inline constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
inline constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

#define XR(expr)                                                                                   \
    do {                                                                                           \
        int r_ = (expr);                                                                           \
        if (r_)                                                                                    \
            return r_;                                                                             \
    } while (0)

// Bytes that end a run of plain character data.
struct TextStopTable {
    uint8_t stop[256];
    constexpr TextStopTable() : stop() {
        for (int b = 0; b < 256; ++b)
            stop[b] = (b < 0x20 && b != '\t') || b >= 0x7F || b == '<' || b == '&' || b == ']';
        stop[uint8_t('\n')] = 1;
        stop[uint8_t('\r')] = 1;
    }
};
inline constexpr TextStopTable kTextStop;

// ASCII name characters (the same in XML 1.0 and 1.1, colon left out), and
// bytes that need no attention inside an attribute value.
struct ByteClassTables {
    uint8_t nameStart[256];
    uint8_t name[256];
    uint8_t attr[256];
    constexpr ByteClassTables() : nameStart(), name(), attr() {
        for (int b = 0; b < 128; ++b) {
            nameStart[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
            name[b] = nameStart[b] || (b >= '0' && b <= '9') || b == '-' || b == '.';
        }
        for (int b = 0x20; b < 0x7F; ++b)
            attr[b] = b != '&' && b != '<' && b != '"' && b != '\'';
    }
};
inline constexpr ByteClassTables kByteClass;

inline bool isWhite(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Entity {
    std::string text; // replacement text, UTF-8
    bool external = false;
    bool unparsed = false;
    bool open = false;
};

struct Input {
    const uint8_t* base = nullptr;
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    bool final = true;
    bool latin1 = false;
    bool direct = false; // UTF-8 in and out: texts may point into the input
    Decoder decoder = decodeUtf8;
    Entity* entity = nullptr;
    size_t depth = 0; // element depth when the entity was opened
};

// Reads the character at p: stores it and returns its length in bytes, or
// kCodecIncomplete / kCodecInvalid.
inline uint32_t readChar(const Input& in, const uint8_t* p, uint32_t* cp) {
    if (p >= in.end)
        return kCodecIncomplete;
    uint8_t b = *p;
    if (b < 0x80 || in.latin1) {
        *cp = b;
        return 1;
    }
    return decodeUtf8Inline(p, in.end, cp);
}

#if defined(__SSE2__)
// Scans sixteen bytes at a time while sixteen remain: `stops` marks the
// bytes of a block that end the scan. Sets `found` and returns the first
// marked byte, or returns where the blocks end for the caller to go on.
template <class Stops>
inline const uint8_t* scanBlocks(const uint8_t* p, const uint8_t* end, Stops stops, bool& found) {
    found = false;
    while (p + 16 <= end) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (int mask = _mm_movemask_epi8(stops(x))) {
            found = true;
            return p + __builtin_ctz(unsigned(mask));
        }
        p += 16;
    }
    return p;
}
#endif

// Short byte runs, as names of elements are: compared and copied a word at a
// time rather than through calls to memcmp and memcpy.

// Whether the n bytes at a are those at b, compared a word at a time.
[[gnu::always_inline]] inline bool sameBytes(const uint8_t* a, const char* b, size_t n) {
    uint64_t x, y;
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    if (n >= 4) {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + n - 4, 4);
        std::memcpy(&y1, b + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (; n; ++a, ++b, --n)
        if (*a != uint8_t(*b))
            return false;
    return true;
}

// Copies n bytes; names are short, and a call to memcpy costs more than
// two overlapping word copies.
[[gnu::always_inline]] inline void copyShort(char* out, const char* in, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        std::memcpy(&a, in, 8);
        std::memcpy(&b, in + n - 8, 8);
        std::memcpy(out, &a, 8);
        std::memcpy(out + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + n - 4, 4);
        std::memcpy(out, &a, 4);
        std::memcpy(out + n - 4, &b, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            out[i] = in[i];
    } else {
        std::memcpy(out, in, n);
    }
}

#if defined(__SSE2__)
// The bytes of x that end a run of plain character data (kTextStop): control
// characters but the tab (bytes from 80 hex on compare below 20 hex as signed
// bytes, and stop as well), DEL, '<', '&' and ']'.
inline __m128i textStopBytes(__m128i x) {
    __m128i stop = _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                                    _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('<')));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
    return _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(']')));
}
#endif

// The input of an internal entity's replacement text (always UTF-8).
inline Input entityInput(Entity& e, size_t depth) {
    Input in;
    in.base = in.pos = reinterpret_cast<const uint8_t*>(e.text.data());
    in.end = in.base + e.text.size();
    in.final = true;
    in.entity = &e;
    in.depth = depth;
    in.decoder = decodeUtf8;
    return in;
}

} // namespace xml
