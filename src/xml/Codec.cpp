/*
 * Decodes one character at a time from each input encoding, and encodes code points as UTF-8 or
 * UTF-16LE. Shortage and bad bytes are reported as kCodecIncomplete or kCodecInvalid in place of a
 * byte count. transcodeToUtf8 joins a decoder to the UTF-8 encoder over a whole buffer. For the
 * two UTF-16 decoders it first copies runs of ASCII units straight across as bytes, then falls
 * back to one decode call per character.
 */
#include "xml/Codec.h"

#include "data/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml {

uint32_t decodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    return decodeUtf8Inline(p, end, cp);
}

uint32_t decodeLatin1(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    if (p >= end)
        return kCodecIncomplete;
    *cp = p[0];
    return 1;
}

namespace {
template <bool Little> inline uint32_t unit16(const uint8_t* p) {
    return Little ? (uint32_t(p[0]) | uint32_t(p[1]) << 8) : (uint32_t(p[0]) << 8 | uint32_t(p[1]));
}

template <bool Little> uint32_t decodeUtf16(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    if (end - p < 2)
        return kCodecIncomplete;
    uint32_t u = unit16<Little>(p);
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 2;
    }
    // A low surrogate with no high one before it is not a character.
    if (u >= 0xDC00)
        return kCodecInvalid;
    if (end - p < 4)
        return kCodecIncomplete;
    // The unit after a high surrogate must be a low one: D83D then DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600.
    uint32_t low = unit16<Little>(p + 2);
    if (low < 0xDC00 || low > 0xDFFF)
        return kCodecInvalid;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    return 4;
}

template <bool Little> uint32_t decodeUcs4(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    if (end - p < 4)
        return kCodecIncomplete;
    // There is no range check here; transcodeToUtf8 refuses values above 10FFFF and surrogates
    // after decoding.
    if (Little)
        *cp = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    else
        *cp = uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
    return 4;
}
} // namespace

uint32_t decodeUtf16LE(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    return decodeUtf16<true>(p, end, cp);
}
uint32_t decodeUtf16BE(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    return decodeUtf16<false>(p, end, cp);
}
uint32_t decodeUcs4LE(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    return decodeUcs4<true>(p, end, cp);
}
uint32_t decodeUcs4BE(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    return decodeUcs4<false>(p, end, cp);
}

uint32_t encodeUtf8(uint32_t cp, uint8_t* out, size_t room) {
    if (room < data::utf8EncodedLength(cp))
        return kCodecIncomplete;
    return static_cast<uint32_t>(data::encodeUtf8(cp, out));
}

uint32_t encodeUtf16LE(uint32_t cp, uint8_t* out, size_t room) {
    if (cp < 0x10000) {
        if (room < 2)
            return kCodecIncomplete;
        out[0] = uint8_t(cp);
        out[1] = uint8_t(cp >> 8);
        return 2;
    }
    if (room < 4)
        return kCodecIncomplete;
    // For U+1F600, v is 0xF600, so high is 0xD83D and low is 0xDE00, each written low byte first.
    uint32_t v = cp - 0x10000;
    uint32_t high = 0xD800 + (v >> 10);
    uint32_t low = 0xDC00 + (v & 0x3FF);
    out[0] = uint8_t(high);
    out[1] = uint8_t(high >> 8);
    out[2] = uint8_t(low);
    out[3] = uint8_t(low >> 8);
    return 4;
}

namespace {
// Runs of ASCII in UTF-16, eight units at a time: copied as bytes while all
// eight are below 80 hex. Returns the bytes written.
template <bool Little>
inline size_t asciiRunsOfUtf16(const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t room) {
    size_t written = 0;
#if defined(__SSE2__)
    // A block needs sixteen input bytes and room for its eight output bytes.
    while (end - p >= 16 && room - written >= 8) {
        __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (!Little)
            u = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
        // Masking with FF80 leaves zero only in units below 80 hex. One other unit ends the vector
        // loop before any of that block is written.
        __m128i high = _mm_and_si128(u, _mm_set1_epi16(int16_t(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
            break;
        // Narrows the eight units to bytes. None saturate because all are below 80 hex, and only
        // the low eight bytes are stored.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), _mm_packus_epi16(u, u));
        written += 8;
        p += 16;
    }
#endif
    // Takes single units, including any left by the vector loop, until a non-ASCII unit or the
    // room ends it.
    while (end - p >= 2 && written < room) {
        uint32_t u = unit16<Little>(p);
        if (u >= 0x80)
            break;
        out[written++] = uint8_t(u);
        p += 2;
    }
    return written;
}
} // namespace

size_t transcodeToUtf8(Decoder d, const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t room,
                       uint32_t& stop) {
    stop = 0;
    size_t written = 0;
    // Only the UTF-16 decoders get the ASCII fast path; they are recognised by function pointer.
    const bool little = d == decodeUtf16LE;
    const bool big = d == decodeUtf16BE;
    // Four bytes stay free each round because one code point takes up to four in UTF-8. The ASCII
    // runs are given room less those four, so one character can still follow them.
    while (p < end && room - written >= 4) {
        if (little)
            written += asciiRunsOfUtf16<true>(p, end, out + written, room - written - 4);
        else if (big)
            written += asciiRunsOfUtf16<false>(p, end, out + written, room - written - 4);
        // The ASCII runs may have used up all the input.
        if (p >= end)
            break;
        uint32_t cp;
        uint32_t n = d(p, end, &cp);
        // A decoder's byte count is at most 4, so any value from 1000 on is a result code.
        if (n >= 1000) {
            stop = n;
            break;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            stop = kCodecInvalid;
            break;
        }
        written += data::encodeUtf8(cp, out + written);
        p += n;
    }
    return written;
}

} // namespace xml
