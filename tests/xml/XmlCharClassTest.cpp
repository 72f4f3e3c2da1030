/*
 * Pins xml::charFlags, the range table it reads, and charFlagsText against fixed values. Each case
 * names a code point range and the flag set every point in it must have. The text check ties those
 * numbers to flag names.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/CharClass.h"

using xml::charFlags;

// Read with the names FlagSetAsText gives, 240 marks white space and 191 a character that may
// start a name. Digits, '-', '.' and U+00B7 get 186, which lacks the start flags. 0 marks code
// points no version allows: NUL, surrogates, U+FFFE, U+FFFF and anything past U+10FFFF.
TEST(XmlCharClass, ExampleFlagValues) {
    struct Case {
        uint32_t first, last;
        int flags;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 128},
        {'\t', '\t', 240},
        {'\n', '\n', 240},
        {'\r', '\r', 240},
        {' ', ' ', 240},
        {':', ':', 176},
        {'-', '-', 186},
        {'.', '.', 186},
        {'0', '9', 186},
        {0xB7, 0xB7, 186},
        {'A', 'A', 191},
        {'_', '_', 191},
        {'a', 'a', 191},
        {0xC0, 0xC0, 191},
        {0x7F, 0x84, 144},
        {0x86, 0x9F, 144},
        {0x85, 0x85, 176},
        {0x132, 0x132, 188},
        {0x300, 0x300, 186},
        {0x37E, 0x37E, 176},
        {0x2028, 0x2028, 176},
        {0xD800, 0xDFFF, 0},
        {0xE000, 0xE000, 176},
        {0xFFFE, 0xFFFF, 0},
        {0x10000, 0x10000, 188},
        {0xF0000, 0xF0000, 176},
        {0x110000, 0x110010, 0},
        {0xFFFFFFFF, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases)
        for (uint32_t cp = c.first;; ++cp) {
            EXPECT_EQ(charFlags(cp), c.flags) << std::hex << cp;
            // The loop stops on equality rather than looping while cp <= last. This keeps the
            // 0xFFFFFFFF case finite, since cp would wrap to 0 and the test would stay true.
            if (cp == c.last)
                break;
        }
}

TEST(XmlCharClass, TablesHaveTheirShape) {
    unsigned count = 0;
    const xml::CharRange* ranges = xml::charRanges(count);
    // The table holds 608 ranges with strictly ascending starts. The last range opens at 0x110000,
    // where ExampleFlagValues expects flags 0.
    EXPECT_EQ(count, 608u);
    for (unsigned i = 1; i < count; ++i)
        EXPECT_LT(ranges[i - 1].first, ranges[i].first);
    EXPECT_EQ(ranges[count - 1].first, 0x110000u);
}

TEST(XmlCharClass, FlagSetAsText) {
    EXPECT_STREQ(xml::charFlagsText(0), "0");
    EXPECT_STREQ(xml::charFlagsText(128), "CHAR11");
    EXPECT_STREQ(xml::charFlagsText(240),
                 "NON_RESTRICTED_CHAR10 | NON_RESTRICTED_CHAR11 | WHITESPACE_CHAR | CHAR11");
    EXPECT_STREQ(xml::charFlagsText(191),
                 "NCNAME_START_CHAR10 | NCNAME_CHAR10 | NCNAME_START_CHAR11 | NCNAME_CHAR11 | "
                 "NON_RESTRICTED_CHAR10 | NON_RESTRICTED_CHAR11 | CHAR11");
    // An empty set prints "0"; a set with no text of its own, such as 3, prints "UNKNOWN".
    EXPECT_STREQ(xml::charFlagsText(3), "UNKNOWN");
}
