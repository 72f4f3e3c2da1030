// The scanners thirty-two bytes at a time with AVX2, for processors that
// have it (asked at run time; the rest of the program does not need it).
// What is left at the end goes to the SSE2 ones.

#include "xml/ByteScan.h"

#if defined(__x86_64__) && !defined(OT_XML_PORTABLE_SCAN)
#include <immintrin.h>

namespace xml {

namespace {

[[gnu::target("avx2")]] inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A byte repeated 32 times, kept in memory: compares read it from there,
// rather than each call building it in a register first.
struct alignas(32) Splat {
    char bytes[32];
};
constexpr Splat splat(char c) {
    Splat s{};
    for (char& b : s.bytes)
        b = c;
    return s;
}

template <char C> constexpr Splat kSplat = splat(C);

template <char C> [[gnu::target("avx2")]] inline __m256i all() {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kSplat<C>.bytes));
}

template <char C> [[gnu::target("avx2")]] inline __m256i is(__m256i x) {
    return _mm256_cmpeq_epi8(x, all<C>());
}

// Control characters and every byte from 7F hex on: bytes from 80 hex on
// compare below 20 hex as signed bytes.
[[gnu::target("avx2")]] inline __m256i controlOrHigh(__m256i x) {
    return _mm256_or_si256(_mm256_cmpgt_epi8(all<0x20>(), x), is<0x7F>(x));
}

[[gnu::target("avx2,popcnt")]] inline void countFeeds(uint32_t feeds, const uint8_t* p,
                                                      LineFeeds& lines) {
    if (!feeds)
        return;
    lines.last = p + (31 - __builtin_clz(feeds));
    lines.count += uint32_t(__builtin_popcount(feeds));
}

// Bits below bit `at` (at < 32).
inline uint32_t below(uint32_t bits, unsigned at) {
    return bits & ((1u << at) - 1);
}

// Where a scan goes on after the stop at `at`: past the plain UTF-8
// characters there, or null when it stops at `at`.
inline const uint8_t* resume(const uint8_t* at, const uint8_t* end, PlainUtf8 high) {
    if (high == kStopAtHigh || *at < 0x80)
        return nullptr;
    const uint8_t* q = skipPlainUtf8(at, end, high == kPlainUtf8v11);
    return q != at ? q : nullptr;
}

[[gnu::target("avx2,popcnt")]] const uint8_t* textAvx2(const uint8_t* p, const uint8_t* end,
                                                       LineFeeds& lines, PlainUtf8 high) {
    while (end - p >= 32) {
        __m256i x = load(p);
        __m256i feed = is<'\n'>(x);
        __m256i stop = _mm256_andnot_si256(_mm256_or_si256(is<'\t'>(x), feed), controlOrHigh(x));
        stop = _mm256_or_si256(stop, _mm256_or_si256(is<'<'>(x), is<'&'>(x)));
        stop = _mm256_or_si256(stop, is<']'>(x));
        uint32_t stops = uint32_t(_mm256_movemask_epi8(stop));
        uint32_t feeds = uint32_t(_mm256_movemask_epi8(feed));
        if (!stops) {
            countFeeds(feeds, p, lines);
            p += 32;
            continue;
        }
        unsigned at = unsigned(__builtin_ctz(stops));
        countFeeds(below(feeds, at), p, lines);
        const uint8_t* next = resume(p + at, end, high);
        if (!next)
            return p + at;
        p = next;
    }
    return sse2Scanner()->text(p, end, lines, high);
}

[[gnu::target("avx2")]] const uint8_t* valueAvx2(const uint8_t* p, const uint8_t* end,
                                                 uint8_t quote, PlainUtf8 high) {
    const __m256i q = _mm256_set1_epi8(char(quote));
    while (end - p >= 32) {
        __m256i x = load(p);
        __m256i stop = _mm256_or_si256(controlOrHigh(x), _mm256_cmpeq_epi8(x, q));
        stop = _mm256_or_si256(stop, _mm256_or_si256(is<'<'>(x), is<'&'>(x)));
        uint32_t stops = uint32_t(_mm256_movemask_epi8(stop));
        if (!stops) {
            p += 32;
            continue;
        }
        const uint8_t* at = p + __builtin_ctz(stops);
        const uint8_t* next = resume(at, end, high);
        if (!next)
            return at;
        p = next;
    }
    return sse2Scanner()->value(p, end, quote, high);
}

[[gnu::target("avx2,popcnt")]] const uint8_t* markupAvx2(const uint8_t* p, const uint8_t* end,
                                                         uint8_t stopByte, LineFeeds& lines,
                                                         PlainUtf8 high) {
    const __m256i s = _mm256_set1_epi8(char(stopByte));
    while (end - p >= 32) {
        __m256i x = load(p);
        __m256i feed = is<'\n'>(x);
        __m256i stop = _mm256_andnot_si256(_mm256_or_si256(is<'\t'>(x), feed), controlOrHigh(x));
        stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(x, s));
        uint32_t stops = uint32_t(_mm256_movemask_epi8(stop));
        uint32_t feeds = uint32_t(_mm256_movemask_epi8(feed));
        if (!stops) {
            countFeeds(feeds, p, lines);
            p += 32;
            continue;
        }
        unsigned at = unsigned(__builtin_ctz(stops));
        countFeeds(below(feeds, at), p, lines);
        const uint8_t* next = resume(p + at, end, high);
        if (!next)
            return p + at;
        p = next;
    }
    return sse2Scanner()->markup(p, end, stopByte, lines, high);
}

// Signed compares: bytes from 80 hex on are below every bound used here.
template <char Low, char High> [[gnu::target("avx2")]] inline __m256i inRange(__m256i x) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(x, all<char(Low - 1)>()),
                            _mm256_cmpgt_epi8(all<char(High + 1)>(), x));
}

[[gnu::target("avx2")]] const uint8_t* nameAvx2(const uint8_t* p, const uint8_t* end) {
    for (; end - p >= 32; p += 32) {
        __m256i x = load(p);
        // Upper-case letters become lower-case ones; nothing else becomes a letter.
        __m256i name = inRange<'a', 'z'>(_mm256_or_si256(x, all<0x20>()));
        name = _mm256_or_si256(name, inRange<'0', '9'>(x));
        name = _mm256_or_si256(name, _mm256_or_si256(is<'-'>(x), is<'.'>(x)));
        name = _mm256_or_si256(name, is<'_'>(x));
        uint32_t others = ~uint32_t(_mm256_movemask_epi8(name));
        if (others)
            return p + __builtin_ctz(others);
    }
    return sse2Scanner()->name(p, end);
}

constexpr ByteScanner kAvx2 = {textAvx2, valueAvx2, markupAvx2, nameAvx2, "avx2", true};

} // namespace

const ByteScanner* avx2Scanner() {
    static const bool available = [] {
        __builtin_cpu_init(); // may run before the constructors that would call it
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return available && sse2Scanner() ? &kAvx2 : nullptr;
}

} // namespace xml

#else

namespace xml {

const ByteScanner* avx2Scanner() {
    return nullptr;
}

} // namespace xml

#endif
