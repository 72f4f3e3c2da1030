/*
 * Exercises the base string helpers only through their results: full Unicode case mapping of UTF-8
 * text, refusal of malformed UTF-8, picking a language from a preference list, and parsing,
 * comparing and formatting dotted version numbers. Each table-driven loop streams its input on
 * failure so that the failing case can be named. One test feeds parseVersion's output into
 * compareVersions, so a change in parsing shows up there as well.
 */
#include <gtest/gtest.h>

#include "base/StringUtil.h"

using namespace base;

TEST(StringUtilTest, CaseMappingIsFullUnicode) {
    EXPECT_EQ(toLowerCase("\xC3\x84\xC3\x96"), "\xC3\xA4\xC3\xB6"); // ÄÖ -> äö
    // The literal is split because a hex escape goes on through any following hex digit, and 'e'
    // is one; the upper-case result is one byte longer than the input.
    EXPECT_EQ(toUpperCase("stra\xC3\x9F"
                          "e"),
              "STRASSE");                            // ß -> SS (full mapping)
    EXPECT_EQ(toLowerCase("\xC4\xB0"), "i\xCC\x87"); // İ, root locale
    EXPECT_EQ(toUpperCase("istanbul"), "ISTANBUL");  // no Turkish dotted I
    EXPECT_EQ(toLowerCase("EN-GB"), "en-gb");
    EXPECT_EQ(toLowerCase(""), "");
    EXPECT_EQ(toUpperCase(""), "");
}

TEST(StringUtilTest, InvalidUtf8GivesEmptyText) {
    // Even the first input, with a valid "ab" prefix, gives empty text, so the mapping never
    // returns part of a malformed string.
    for (const char* text : {"ab\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80"})
        EXPECT_EQ(toLowerCase(text), "") << text;
}

TEST(StringUtilTest, ChoosesFirstSupportedLanguage) {
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    };
    // A supported full tag is kept whole and lower-cased ("pt-BR" -> "pt-br"), otherwise its first
    // subtag is tried ("en-US" -> "en"). Entries are taken in order ("nb-NO" wins over "de"), and
    // an empty list, unknown or empty entries all fall back to "en".
    const Case cases[] = {
        {{"en-US", "fr"}, "en"},
        {{"pt-BR"}, "pt-br"},
        {{"zh-Hant-TW"}, "zh"},
        {{"is-IS", "de-CH"}, "de"},
        {{}, "en"},
        {{"EN-GB"}, "en-gb"},
        {{"zh-TW"}, "zh-tw"},
        {{"xx", "yy-ZZ"}, "en"},
        {{"fr-CA"}, "fr-ca"},
        {{"nb-NO", "de"}, "nb"},
        {{""}, "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseLanguage(c.preferred), c.expected) << testing::PrintToString(c.preferred);
    // Adding or removing a supported language must change this count.
    EXPECT_EQ(supportedLanguages().size(), 29u);
}

TEST(StringUtilTest, ParsesVersions) {
    struct Case {
        std::string text;
        std::vector<int32_t> expected;
    };
    // Empty or non-numeric parts become 0 ("3.x.1" -> 3, 0, 1), empty text gives a single 0, a
    // part too large to hold becomes 0, and digits stop at the first non-digit ("2abc" -> 2).
    const Case cases[] = {
        {"2.20.8.0", {2, 20, 8, 0}},
        {"", {0}},
        {"1..2", {1, 0, 2}},
        {"3.x.1", {3, 0, 1}},
        {" 7.-2", {7, -2}},
        {"1.2abc.3", {1, 2, 3}},
        {"1.", {1, 0}},
        {"99999999999.1", {0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseVersion(c.text), c.expected) << c.text;
}

TEST(StringUtilTest, ComparesVersionsNumericallyIgnoringTrailingZeros) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers (9 < 10), the first differing part decides ("3" > "2.99"), and
    // missing trailing parts count as zero, so "" (parsed as a single 0) equals "0.0".
    const Case cases[] = {
        {"2.20.8", "2.20.8.0", 0},
        {"2.9", "2.10", -1},
        {"1.2", "1.2.0.0", 0},
        {"1.2.0.1", "1.2", 1},
        {"1.2", "1.2.0.1", -1},
        {"3", "2.99", 1},
        {"", "0.0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(parseVersion(c.a), parseVersion(c.b)), c.expected)
            << c.a << " vs " << c.b;
}

TEST(StringUtilTest, FormatsVersions) {
    EXPECT_EQ(formatVersion({2, 20, 8, 0}), "2.20.8.0");
    EXPECT_EQ(formatVersion({-1}), "-1");
    // An empty vector gives empty text, while parseVersion("") gives a single 0, so the two are
    // not inverse for empty input.
    EXPECT_EQ(formatVersion({}), "");
}
