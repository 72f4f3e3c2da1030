// The scanners sixteen bytes at a time with SSE2, which every x86-64
// processor has. Fewer than sixteen bytes at the end go to the portable ones.

#include "xml/ByteScan.h"

#if defined(__SSE2__) && !defined(OT_XML_PORTABLE_SCAN)
#include <emmintrin.h>

#include "xml/ByteScanLoops.h"

namespace xml {

namespace {

struct Sse2Vectors {
    using Vec = __m128i;
    static constexpr int kWidth = 16;
    static Vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
    static Vec loadAligned(const char* p) {
        return _mm_load_si128(reinterpret_cast<const Vec*>(p));
    }
    static Vec splat(char c) { return _mm_set1_epi8(c); }
    static Vec equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec lessSigned(Vec a, Vec b) { return _mm_cmplt_epi8(a, b); }
    static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec butNot(Vec a, Vec b) { return _mm_andnot_si128(b, a); }
    static uint32_t bits(Vec x) { return uint32_t(_mm_movemask_epi8(x)); }
    // Without a population count instruction: line feeds are few per block.
    static uint32_t count(uint32_t bits) {
        uint32_t n = 0;
        for (; bits; bits &= bits - 1)
            ++n;
        return n;
    }
    static const ByteScanner* rest() { return portableScanner(); }
};

constexpr ByteScanner kSse2 = BlockScanner<Sse2Vectors>::scanners("sse2");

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
