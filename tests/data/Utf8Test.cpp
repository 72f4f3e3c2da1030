/*
 * Checks the UTF-8 helpers against the strict form. Validation must reject overlong forms,
 * surrogates, values above U+10FFFF, five-byte leads and cut-off or interrupted sequences, while
 * accepting empty text and embedded NULs. Sequence length must report 0 where no complete
 * character starts, and encoding must produce the expected bytes on both sides of each length
 * boundary.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "data/Utf8.h"

namespace {

TEST(Utf8, StrictFormOnly) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII and a NUL", std::string("a\0b", 3), true},
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"last code point", "\xf4\x8f\xbf\xbf", true},
        {"lone continuation byte", "\x80", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", false},
        {"cut short at the end", "ok\xe2\x82", false},
        {"continuation replaced by ASCII", "\xe2\x82x", false},
    };
    // The label is streamed into the failure message so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(data::isValidUtf8(c.bytes), c.valid) << c.what;
}

TEST(Utf8, SequenceLengthIsZeroWhereTheBytesAreNotACharacter) {
    // Characters start at offsets 0, 1, 3 and 6 with lengths 1, 2, 3 and 4; offset 10 holds a
    // final lead byte with nothing after it, the text being 11 bytes long.
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3";
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    EXPECT_EQ(data::utf8SequenceLength(p, end), 1u);
    EXPECT_EQ(data::utf8SequenceLength(p + 1, end), 2u);
    EXPECT_EQ(data::utf8SequenceLength(p + 3, end), 3u);
    EXPECT_EQ(data::utf8SequenceLength(p + 6, end), 4u);
    EXPECT_EQ(data::utf8SequenceLength(p + 10, end), 0u); // lead byte without its continuation
}

TEST(Utf8, EncodingAtTheLengthBoundaries) {
    // Each pair of neighbouring cases is the last value of one encoded length and the first of the
    // next, so every threshold of the encoder is tested from both sides.
    const std::pair<uint32_t, std::string> cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& [codePoint, bytes] : cases) {
        std::string text;
        data::appendUtf8(text, codePoint);
        EXPECT_EQ(text, bytes) << std::hex << codePoint;
        // The predicted length must equal the number of bytes actually appended.
        EXPECT_EQ(data::utf8EncodedLength(codePoint), bytes.size()) << std::hex << codePoint;
        EXPECT_TRUE(data::isValidUtf8(text)) << std::hex << codePoint;
    }
}

} // namespace
