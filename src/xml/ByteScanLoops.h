#pragma once

// The block scanners, written once for any vector width. A path's file
// describes its vectors (a struct like the one below) and takes the
// scanners of BlockScanner<ItsVectors>.
//
// Everything here has internal linkage, and a file includes this header
// after it has chosen its instruction set (`#pragma GCC target`): each file
// then compiles its own copy for its own processors, and no copy built for
// AVX2 can stand in for one that SSE2 processors run. Include ByteScan.h and
// the intrinsics headers before the pragma.
//
//   struct Vectors {
//       using Vec = ...;                          // the vector type
//       static constexpr int kWidth;              // its bytes
//       static Vec load(const uint8_t* p);        // kWidth bytes at p, unaligned
//       static Vec loadAligned(const char* p);    // the same, p aligned to kWidth
//       static Vec splat(char c);                 // c in every byte
//       static Vec equal(Vec a, Vec b);           // bytes of a equal to b's
//       static Vec lessSigned(Vec a, Vec b);      // a < b as signed bytes
//       static Vec either(Vec a, Vec b);          // a | b
//       static Vec both(Vec a, Vec b);            // a & b
//       static Vec butNot(Vec a, Vec b);          // a & ~b
//       static uint32_t bits(Vec x);              // the top bit of each byte
//       static uint32_t count(uint32_t bits);     // how many bits are set
//       static const ByteScanner* rest();         // takes the last bytes
//   };

#include <cstddef>
#include <cstdint>

#include "xml/ByteScan.h"

namespace xml {

namespace {

// A byte repeated over a vector's width, kept in memory: compares read it
// from there, rather than each call building it in a register first.
template <int Width> struct alignas(Width) Splat { char bytes[Width]; };
template <int Width> constexpr Splat<Width> splatOf(char c) {
    Splat<Width> s{};
    for (char& b : s.bytes)
        b = c;
    return s;
}
template <int Width, char C> constexpr Splat<Width> kSplat = splatOf<Width>(C);

template <class V> struct BlockScanner {
    using Vec = typename V::Vec;
    static constexpr int kWidth = V::kWidth;

    static constexpr uint32_t kAllBits = kWidth == 32 ? ~0u : (1u << kWidth) - 1;

    template <char C> static Vec all() { return V::loadAligned(kSplat<kWidth, C>.bytes); }
    template <char C> static Vec is(Vec x) { return V::equal(x, all<C>()); }

    // Control characters and every byte from 7F hex on: bytes from 80 hex on
    // compare below 20 hex as signed bytes.
    static Vec controlOrHigh(Vec x) {
        return V::either(V::lessSigned(x, all<0x20>()), is<0x7F>(x));
    }

    // The bytes that stop a text or markup scan other than the scan's own
    // (every control character but tab and line feed, DEL, bytes from 80 hex
    // on), and the line feeds.
    static Vec controlStops(Vec x, Vec& feed) {
        feed = is<'\n'>(x);
        return V::butNot(controlOrHigh(x), V::either(is<'\t'>(x), feed));
    }

    // Counts the line feeds among `feeds` (a bit per byte of the block at p).
    static void countFeeds(uint32_t feeds, const uint8_t* p, LineFeeds& lines) {
        if (!feeds)
            return;
        lines.last = p + (31 - __builtin_clz(feeds));
        lines.count += V::count(feeds);
    }

    // Bits below bit `at` (at < 32).
    static uint32_t below(uint32_t bits, unsigned at) { return bits & ((1u << at) - 1); }

    // The loop of the text scan (`kMarkup` false: stops at '<', '&' and ']'
    // too) and of the markup scan (stops at the byte `s` holds too): the
    // stop, or null when fewer bytes than a block are left from `p` on.
    template <bool kMarkup>
    static const uint8_t* feedLoop(const uint8_t*& p, const uint8_t* end, LineFeeds& lines,
                                   PlainUtf8 high, Vec s) {
        while (end - p >= kWidth) {
            Vec x = V::load(p);
            Vec feed;
            Vec stop = controlStops(x, feed);
            if constexpr (kMarkup)
                stop = V::either(stop, V::equal(x, s));
            else
                stop = V::either(V::either(stop, is<']'>(x)), V::either(is<'<'>(x), is<'&'>(x)));
            uint32_t stops = V::bits(stop);
            uint32_t feeds = V::bits(feed);
            if (!stops) {
                countFeeds(feeds, p, lines);
                p += kWidth;
                continue;
            }
            unsigned at = unsigned(__builtin_ctz(stops));
            countFeeds(below(feeds, at), p, lines);
            const uint8_t* next = pastPlainUtf8(p + at, end, high);
            if (!next)
                return p + at;
            p = next;
        }
        return nullptr;
    }

    static const uint8_t* text(const uint8_t* p, const uint8_t* end, LineFeeds& lines,
                               PlainUtf8 high) {
        if (const uint8_t* stop = feedLoop<false>(p, end, lines, high, Vec{}))
            return stop;
        return V::rest()->text(p, end, lines, high);
    }

    static const uint8_t* markup(const uint8_t* p, const uint8_t* end, uint8_t stopByte,
                                 LineFeeds& lines, PlainUtf8 high) {
        if (const uint8_t* stop = feedLoop<true>(p, end, lines, high, V::splat(char(stopByte))))
            return stop;
        return V::rest()->markup(p, end, stopByte, lines, high);
    }

    static const uint8_t* value(const uint8_t* p, const uint8_t* end, uint8_t quote,
                                PlainUtf8 high) {
        const Vec q = V::splat(char(quote));
        while (end - p >= kWidth) {
            Vec x = V::load(p);
            Vec stop = V::either(controlOrHigh(x), V::equal(x, q));
            stop = V::either(stop, V::either(is<'<'>(x), is<'&'>(x)));
            uint32_t stops = V::bits(stop);
            if (!stops) {
                p += kWidth;
                continue;
            }
            const uint8_t* at = p + __builtin_ctz(stops);
            const uint8_t* next = pastPlainUtf8(at, end, high);
            if (!next)
                return at;
            p = next;
        }
        return V::rest()->value(p, end, quote, high);
    }

    // Signed compares: bytes from 80 hex on are below every bound used here.
    template <char Low, char High> static Vec inRange(Vec x) {
        return V::both(V::lessSigned(all<char(Low - 1)>(), x),
                       V::lessSigned(x, all<char(High + 1)>()));
    }

    static const uint8_t* name(const uint8_t* p, const uint8_t* end) {
        for (; end - p >= kWidth; p += kWidth) {
            Vec x = V::load(p);
            // Upper-case letters become lower-case ones; nothing else becomes a letter.
            Vec name = inRange<'a', 'z'>(V::either(x, all<0x20>()));
            name = V::either(name, inRange<'0', '9'>(x));
            name = V::either(name, V::either(is<'-'>(x), is<'.'>(x)));
            name = V::either(name, is<'_'>(x));
            uint32_t others = ~V::bits(name) & kAllBits;
            if (others)
                return p + __builtin_ctz(others);
        }
        return V::rest()->name(p, end);
    }

    static constexpr ByteScanner scanners(const char* label) {
        return ByteScanner{text, value, markup, name, label, true};
    }
};

} // namespace

} // namespace xml
