#pragma once

// Scanners that skip the bytes of a document needing no attention, many
// bytes at a time: with SSE2 (always there on x86-64) or AVX2 (where the
// processor has it, chosen at run time), else byte by byte through tables.
// Every implementation stops at the same byte and counts the same line
// feeds; which one runs can be forced, so that tests compare them.

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml {

// Line feeds passed over by a scan: how many, and the last one.
struct LineFeeds {
    uint32_t count = 0;
    const uint8_t* last = nullptr;
};

// How a scan takes the bytes from 80 hex on: it stops at each (ISO-8859-1
// input, where each is a character to check), or it passes the plain UTF-8
// characters (skipPlainUtf8) of an XML 1.0 or 1.1 document and stops at
// any other.
enum PlainUtf8 : uint8_t { kStopAtHigh = 0, kPlainUtf8v10 = 1, kPlainUtf8v11 = 2 };

struct ByteScanner {
    // Character data: stops at '<', '&', ']', CR, a control character other
    // than tab and LF, DEL, or a byte from 80 hex on (see PlainUtf8), or at
    // `end`.
    const uint8_t* (*text)(const uint8_t* p, const uint8_t* end, LineFeeds& lines, PlainUtf8 high);
    // An attribute value: stops at `quote`, '<', '&', any control character
    // (tab, LF and CR included), DEL, or a byte from 80 hex on.
    const uint8_t* (*value)(const uint8_t* p, const uint8_t* end, uint8_t quote, PlainUtf8 high);
    // The body of a comment, CDATA section or processing instruction: stops
    // at `stop`, CR, a control character other than tab and LF, DEL, or a
    // byte from 80 hex on.
    const uint8_t* (*markup)(const uint8_t* p, const uint8_t* end, uint8_t stop, LineFeeds& lines,
                             PlainUtf8 high);
    // An ASCII name: skips letters, digits, '-', '.' and '_'.
    const uint8_t* (*name)(const uint8_t* p, const uint8_t* end);
    const char* label;
    // Whether short runs may be scanned inline with SSE2 before a call.
    bool blocks;
};

enum class ScanPath : uint8_t {
    Portable, // byte tables
    Sse2,
    Avx2,
    Best, // the widest the processor offers
};

// The scanners in use: the best the processor offers, unless forced.
extern std::atomic<const ByteScanner*> g_byteScanner;
inline const ByteScanner& byteScanner() {
    return *g_byteScanner.load(std::memory_order_relaxed);
}
// The same, chosen now when no scan has chosen them yet (byteScanner() then
// answers for scanners that choose on their first call).
const ByteScanner& chosenByteScanner();

#if defined(__SSE2__)
// The bytes of x that stop a text scan (line feeds do not), and its line feeds.
inline void textStops(__m128i x, unsigned& stops, unsigned& feeds) {
    __m128i feed = _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'));
    __m128i control = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                                   _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
    __m128i stop =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), feed), control);
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(']')));
    stops = unsigned(_mm_movemask_epi8(stop));
    feeds = unsigned(_mm_movemask_epi8(feed));
}

// The bytes of x that may follow the first character of an ASCII name
// (letters, digits, '-', '.' and '_'), a bit each.
inline unsigned nameBytes(__m128i x) {
    // Letters of either case moved to -128..-103 as signed bytes, digits to
    // -128..-119 and "-." to -128..-127: one compare takes each range.
    __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(char(0x80 - 'a'))),
                                    _mm_set1_epi8(char(-128 + 26)));
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(char(0x80 - '0'))),
                                   _mm_set1_epi8(char(-128 + 10)));
    __m128i dashDot = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(char(0x80 - '-'))),
                                     _mm_set1_epi8(char(-128 + 2)));
    __m128i name = _mm_or_si128(_mm_or_si128(letter, digit),
                                _mm_or_si128(dashDot, _mm_cmpeq_epi8(x, _mm_set1_epi8('_'))));
    return unsigned(_mm_movemask_epi8(name));
}

// The bytes at a and b that are equal, a bit each (sixteen of each readable).
inline unsigned sameBytes16(const uint8_t* a, const char* b) {
    return unsigned(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
}
#endif

// Most runs of text between tags are short: the first stop within sixteen
// bytes at p, before any line feed, found without a call; null when there
// is none such (or `s` does not scan in blocks). The stop may be a byte
// from 80 hex on.
inline const uint8_t* quickTextStop(const ByteScanner& s, const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
    if (s.blocks && end - p >= 16) {
        unsigned stops, feeds;
        textStops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), stops, feeds);
        if (stops && !(feeds & ((1u << __builtin_ctz(stops)) - 1)))
            return p + __builtin_ctz(stops);
    }
#else
    (void)s;
    (void)p;
    (void)end;
#endif
    return nullptr;
}

// An attribute value scan with `s`: a stop other than a byte from 80 hex on
// within the first sixteen bytes found without a call.
inline const uint8_t* scanValue(const ByteScanner& s, const uint8_t* p, const uint8_t* end,
                                uint8_t quote, PlainUtf8 high) {
#if defined(__SSE2__)
    if (s.blocks && end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                                    _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                               _mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(char(quote))));
        unsigned stops = unsigned(_mm_movemask_epi8(stop));
        if (stops && p[__builtin_ctz(stops)] < 0x80)
            return p + __builtin_ctz(stops);
    }
#endif
    return s.value(p, end, quote, high);
}

// Whether the processor can run this path (Best and Portable always can).
bool scanPathAvailable(ScanPath path);

// Makes every parser use `path` from its next scan on; false (and nothing
// changed) when the processor lacks it. Not to be called while another
// thread parses.
bool setScanPath(ScanPath path);

// The scanners of one path (nullptr when the processor lacks it).
const ByteScanner* scannerFor(ScanPath path);

// Each path's scanners: null where the processor lacks the instructions or
// the build is not for x86-64 (ByteScanSse2.cpp, ByteScanAvx2.cpp).
const ByteScanner* portableScanner();
const ByteScanner* sse2Scanner();
const ByteScanner* avx2Scanner();

// The UTF-8 characters at p that need nothing but a check, one after
// another: well-formed, not overlong, no surrogate, not U+FFFE or U+FFFF,
// not beyond U+10FFFF, and in an XML 1.1 document (`v11`) not one of the
// restricted C1 controls and not a line end (NEL, LINE SEPARATOR). Returns
// where the first other byte stands: ASCII, or a character for the careful
// reader to decode, place and report.
const uint8_t* skipPlainUtf8(const uint8_t* p, const uint8_t* end, bool v11);

// Where a scan stopped at p goes on: past the plain UTF-8 characters there
// when it passes them (see PlainUtf8), or null when it stops at p.
inline const uint8_t* pastPlainUtf8(const uint8_t* p, const uint8_t* end, PlainUtf8 high) {
    if (high == kStopAtHigh || *p < 0x80)
        return nullptr;
    const uint8_t* q = skipPlainUtf8(p, end, high == kPlainUtf8v11);
    return q != p ? q : nullptr;
}

} // namespace xml
