// The scanners thirty-two bytes at a time with AVX2, for processors that
// have it (asked at run time; the rest of the program does not need it).
// What is left at the end goes to the SSE2 ones.

#include "xml/ByteScan.h"

#if defined(__x86_64__) && !defined(OT_XML_PORTABLE_SCAN)
#include <immintrin.h>

// Only the code below is built for AVX2: the headers above keep the
// processors every other file is built for.
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")

#include "xml/ByteScanLoops.h"

namespace xml {

namespace {

struct Avx2Vectors {
    using Vec = __m256i;
    static constexpr int kWidth = 32;
    static Vec load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
    }
    static Vec loadAligned(const char* p) {
        return _mm256_load_si256(reinterpret_cast<const Vec*>(p));
    }
    static Vec splat(char c) { return _mm256_set1_epi8(c); }
    static Vec equal(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static Vec lessSigned(Vec a, Vec b) { return _mm256_cmpgt_epi8(b, a); }
    static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec butNot(Vec a, Vec b) { return _mm256_andnot_si256(b, a); }
    static uint32_t bits(Vec x) { return uint32_t(_mm256_movemask_epi8(x)); }
    static uint32_t count(uint32_t bits) { return uint32_t(__builtin_popcount(bits)); }
    static const ByteScanner* rest() { return sse2Scanner(); }
};

constexpr ByteScanner kAvx2 = BlockScanner<Avx2Vectors>::scanners("avx2");

} // namespace

} // namespace xml

#pragma GCC pop_options

namespace xml {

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
