#pragma once

#include <cstddef>
#include <cstdint>

namespace xml {

// Result codes of the decoders and encoders besides a byte count.
constexpr uint32_t kCodecIncomplete = 1001; // more input (or room) is needed
constexpr uint32_t kCodecInvalid = 1002;    // the bytes are not a valid sequence

// Reads one character at `p` (input ends at `end`): stores the code point and
// returns the number of bytes used, or kCodecIncomplete / kCodecInvalid.
using Decoder = uint32_t (*)(const uint8_t* p, const uint8_t* end, uint32_t* cp);

// Writes one code point at `out` with `room` bytes left: returns the byte
// count, or kCodecIncomplete when the room is too small.
using Encoder = uint32_t (*)(uint32_t cp, uint8_t* out, size_t room);

// The decoders of the input encodings, as Decoder.
uint32_t decodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t* cp);
uint32_t decodeLatin1(const uint8_t* p, const uint8_t* end, uint32_t* cp);
uint32_t decodeUtf16LE(const uint8_t* p, const uint8_t* end, uint32_t* cp);
uint32_t decodeUtf16BE(const uint8_t* p, const uint8_t* end, uint32_t* cp);
uint32_t decodeUcs4LE(const uint8_t* p, const uint8_t* end, uint32_t* cp);
uint32_t decodeUcs4BE(const uint8_t* p, const uint8_t* end, uint32_t* cp);

// The encoders of the output encodings, as Encoder.
uint32_t encodeUtf8(uint32_t cp, uint8_t* out, size_t room);
uint32_t encodeUtf16LE(uint32_t cp, uint8_t* out, size_t room);

// Decodes characters from `p` with `d` and writes them as UTF-8 at `out`,
// while a whole character fits in `room`. Advances `p` past what it read and
// returns the bytes written. `stop` tells why it stopped before `end`: 0 (no
// room left, or nothing left), kCodecIncomplete (a character is cut short at
// `end`) or kCodecInvalid (`p` is at bytes that are no character: a bad
// sequence, a surrogate or a value beyond U+10FFFF).
size_t transcodeToUtf8(Decoder d, const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t room,
                       uint32_t& stop);

// Inline form of the UTF-8 decoder for the scanner's hot paths.
inline uint32_t decodeUtf8Inline(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    if (p >= end)
        return kCodecIncomplete;
    uint32_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    uint32_t n;
    uint32_t c;
    if (b < 0xC0)
        return kCodecInvalid;
    if (b < 0xE0) {
        n = 2;
        c = b & 0x1F;
    } else if (b < 0xF0) {
        n = 3;
        c = b & 0x0F;
    } else if (b < 0xF8) {
        n = 4;
        c = b & 0x07;
    } else {
        return kCodecInvalid;
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (p + i >= end)
            return kCodecIncomplete;
        uint32_t t = p[i];
        if ((t & 0xC0) != 0x80)
            return kCodecInvalid;
        c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms are refused: they are not UTF-8, and the scanner hands
    // UTF-8 text straight on to its callers.
    static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[n])
        return kCodecInvalid;
    *cp = c;
    return n;
}

} // namespace xml
