#include "xml/Codec.h"

#include "data/Utf8.h"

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
    if (u >= 0xDC00)
        return kCodecInvalid;
    if (end - p < 4)
        return kCodecIncomplete;
    uint32_t low = unit16<Little>(p + 2);
    if (low < 0xDC00 || low > 0xDFFF)
        return kCodecInvalid;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    return 4;
}

template <bool Little> uint32_t decodeUcs4(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    if (end - p < 4)
        return kCodecIncomplete;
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
    uint32_t v = cp - 0x10000;
    uint32_t high = 0xD800 + (v >> 10);
    uint32_t low = 0xDC00 + (v & 0x3FF);
    out[0] = uint8_t(high);
    out[1] = uint8_t(high >> 8);
    out[2] = uint8_t(low);
    out[3] = uint8_t(low >> 8);
    return 4;
}

} // namespace xml
