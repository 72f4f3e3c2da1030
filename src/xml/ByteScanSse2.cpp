// The scanners sixteen bytes at a time with SSE2, which every x86-64
// processor has. Fewer than sixteen bytes at the end go to the portable ones.

#include "xml/ByteScan.h"

#if defined(__SSE2__) && !defined(OT_XML_PORTABLE_SCAN)
#include <emmintrin.h>

namespace xml {

namespace {

inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A byte repeated 16 times, kept in memory: compares read it from there,
// rather than each call building it in a register first.
struct alignas(16) Splat {
    char bytes[16];
};
constexpr Splat splat(char c) {
    Splat s{};
    for (char& b : s.bytes)
        b = c;
    return s;
}

template <char C> constexpr Splat kSplat = splat(C);

template <char C> inline __m128i all() {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSplat<C>.bytes));
}

template <char C> inline __m128i is(__m128i x) {
    return _mm_cmpeq_epi8(x, all<C>());
}

// Control characters and every byte from 7F hex on: bytes from 80 hex on
// compare below 20 hex as signed bytes.
inline __m128i controlOrHigh(__m128i x) {
    return _mm_or_si128(_mm_cmplt_epi8(x, all<0x20>()), is<0x7F>(x));
}

// Counts the line feeds of `feeds` (a bit per byte of the block at p) below
// bit `limit`.
inline void countFeeds(unsigned feeds, unsigned limit, const uint8_t* p, LineFeeds& lines) {
    if (limit < 32)
        feeds &= (1u << limit) - 1;
    if (!feeds)
        return;
    lines.last = p + (31 - __builtin_clz(feeds));
    for (; feeds; feeds &= feeds - 1)
        ++lines.count;
}

// Where a scan goes on after the stop at `at`: past the plain UTF-8
// characters there, or null when it stops at `at`.
inline const uint8_t* resume(const uint8_t* at, const uint8_t* end, PlainUtf8 high) {
    if (high == kStopAtHigh || *at < 0x80)
        return nullptr;
    const uint8_t* q = skipPlainUtf8(at, end, high == kPlainUtf8v11);
    return q != at ? q : nullptr;
}

const uint8_t* textSse2(const uint8_t* p, const uint8_t* end, LineFeeds& lines, PlainUtf8 high) {
    while (end - p >= 16) {
        __m128i x = load(p);
        __m128i feed = is<'\n'>(x);
        __m128i stop = _mm_andnot_si128(_mm_or_si128(is<'\t'>(x), feed), controlOrHigh(x));
        stop = _mm_or_si128(stop, _mm_or_si128(is<'<'>(x), is<'&'>(x)));
        stop = _mm_or_si128(stop, is<']'>(x));
        unsigned stops = unsigned(_mm_movemask_epi8(stop));
        unsigned feeds = unsigned(_mm_movemask_epi8(feed));
        if (!stops) {
            countFeeds(feeds, 32, p, lines);
            p += 16;
            continue;
        }
        unsigned at = unsigned(__builtin_ctz(stops));
        countFeeds(feeds, at, p, lines);
        const uint8_t* next = resume(p + at, end, high);
        if (!next)
            return p + at;
        p = next;
    }
    return portableScanner()->text(p, end, lines, high);
}

const uint8_t* valueSse2(const uint8_t* p, const uint8_t* end, uint8_t quote, PlainUtf8 high) {
    const __m128i q = _mm_set1_epi8(char(quote));
    while (end - p >= 16) {
        __m128i x = load(p);
        __m128i stop = _mm_or_si128(controlOrHigh(x), _mm_cmpeq_epi8(x, q));
        stop = _mm_or_si128(stop, _mm_or_si128(is<'<'>(x), is<'&'>(x)));
        unsigned stops = unsigned(_mm_movemask_epi8(stop));
        if (!stops) {
            p += 16;
            continue;
        }
        const uint8_t* at = p + __builtin_ctz(stops);
        const uint8_t* next = resume(at, end, high);
        if (!next)
            return at;
        p = next;
    }
    return portableScanner()->value(p, end, quote, high);
}

const uint8_t* markupSse2(const uint8_t* p, const uint8_t* end, uint8_t stopByte, LineFeeds& lines,
                          PlainUtf8 high) {
    const __m128i s = _mm_set1_epi8(char(stopByte));
    while (end - p >= 16) {
        __m128i x = load(p);
        __m128i feed = is<'\n'>(x);
        __m128i stop = _mm_andnot_si128(_mm_or_si128(is<'\t'>(x), feed), controlOrHigh(x));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, s));
        unsigned stops = unsigned(_mm_movemask_epi8(stop));
        unsigned feeds = unsigned(_mm_movemask_epi8(feed));
        if (!stops) {
            countFeeds(feeds, 32, p, lines);
            p += 16;
            continue;
        }
        unsigned at = unsigned(__builtin_ctz(stops));
        countFeeds(feeds, at, p, lines);
        const uint8_t* next = resume(p + at, end, high);
        if (!next)
            return p + at;
        p = next;
    }
    return portableScanner()->markup(p, end, stopByte, lines, high);
}

// Signed compares: bytes from 80 hex on are below every bound used here.
template <char Low, char High> inline __m128i inRange(__m128i x) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, all<char(Low - 1)>()),
                         _mm_cmplt_epi8(x, all<char(High + 1)>()));
}

const uint8_t* nameSse2(const uint8_t* p, const uint8_t* end) {
    for (; end - p >= 16; p += 16) {
        __m128i x = load(p);
        // Upper-case letters become lower-case ones; nothing else becomes a letter.
        __m128i name = inRange<'a', 'z'>(_mm_or_si128(x, all<0x20>()));
        name = _mm_or_si128(name, inRange<'0', '9'>(x));
        name = _mm_or_si128(name, _mm_or_si128(is<'-'>(x), is<'.'>(x)));
        name = _mm_or_si128(name, is<'_'>(x));
        unsigned others = ~unsigned(_mm_movemask_epi8(name)) & 0xFFFF;
        if (others)
            return p + __builtin_ctz(others);
    }
    return portableScanner()->name(p, end);
}

constexpr ByteScanner kSse2 = {textSse2, valueSse2, markupSse2, nameSse2, "sse2", true};

} // namespace

const ByteScanner* sse2Scanner() {
    return &kSse2;
}

} // namespace xml

#else

namespace xml {

const ByteScanner* sse2Scanner() {
    return nullptr;
}

} // namespace xml

#endif
