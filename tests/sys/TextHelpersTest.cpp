// The small text helpers of the platform layer: white space, ASCII case,
// Base64 and the URL split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/Text.h"
#include "sys/UrlParts.h"
#include "xml/Base64.h"

namespace {

TEST(TextHelpers, TrimTakesSpacesTabsAndLineEndsFromBothEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},       {" \t\r\n", ""},    {"a", "a"}, {"  a b \r\n", "a b"},
        {"\ta\t", "a"}, {"\va\f", "\va\f"}, // only the four count
    };
    for (auto [text, trimmed] : cases)
        EXPECT_EQ(sys::trimWhitespace(text), trimmed) << text;
}

TEST(TextHelpers, LowerCaseChangesAsciiLettersOnly) {
    EXPECT_EQ(sys::asciiLowerCase("Ja-JP_@[Z]"), "ja-jp_@[z]");
    // UTF-8 and Latin-1 bytes stay as they are, whatever the C locale says.
    EXPECT_EQ(sys::asciiLowerCase("\xc3\x89T\xc9"), "\xc3\x89t\xc9");
}

TEST(TextHelpers, SplitKeepsEveryPartEmptyOnesIncluded) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {":", {"", ""}},
        {"a::b", {"a", "", "b"}},
        {"a:", {"a", ""}},
    };
    for (const auto& [text, parts] : cases)
        EXPECT_EQ(sys::splitAt(text, ':'), parts) << text;
}

TEST(TextHelpers, AbsoluteFoldersOfAColonList) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"rel:.:", {}},
        {"/a:/b", {"/a", "/b"}},
        {"/a/::b:/c//", {"/a", "/c"}},
        {"/:///", {"/", "/"}},
        {"/a:/a", {"/a", "/a"}}, // order and repeats kept
    };
    for (const auto& [list, folders] : cases)
        EXPECT_EQ(sys::absoluteFolders(list), folders) << list;
}

TEST(Base64Helper, EncodesWithPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (auto [bytes, text] : cases)
        EXPECT_EQ(xml::base64Encode(bytes), text) << bytes;
}

TEST(Base64Helper, DecodesWholeTextsOnly) {
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, ""},
        {"aGVsbG8=", true, "hello"},
        {"aA==", true, "h"},
        {"aGVs bG8=", true, "hello"}, // white space anywhere is skipped
        {"\n aGVs\r\n\tbG8=\n", true, "hello"},
        {"AAEC", true, std::string("\0\1\2", 3)},
        {"aGk", false, ""},      // not a whole group
        {"aGk=aGk=", false, ""}, // data after padding
        {"a===", false, ""},     // too much padding
        {"a=bc", false, ""},     // padding inside a group
        {"aGVsbG8!", false, ""}, // outside the alphabet
        {"aGVs-G8_", false, ""}, // the URL alphabet is not this one
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(xml::base64Decode(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(Base64Helper, EveryByteValueSurvivesARoundTrip) {
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>((i * 37 + i / 256) & 0xff);
    for (size_t length = 0; length <= bytes.size(); length += 7) {
        std::string out;
        ASSERT_TRUE(xml::base64Decode(xml::base64Encode(bytes.substr(0, length)), out)) << length;
        EXPECT_EQ(out, bytes.substr(0, length)) << length;
    }
}

TEST(Base64Helper, DecodablePrefixEndsAtTheFirstBadGroupOrAfterPadding) {
    const std::pair<const char*, size_t> cases[] = {
        {"", 0},         {"aGk", 0},      {"aGk=", 4},     {"aGk=aGk=", 4},
        {"aGVsbG8!", 4}, {"AAECAwQF", 8}, {"AA!CAwQF", 0}, {"AAEC AwQF", 4},
    };
    for (auto [text, length] : cases)
        EXPECT_EQ(xml::base64DecodablePrefix(text), length) << text;
}

TEST(UrlParts, SplitsWithTheTransferLibrary) {
    struct Case {
        const char* url;
        bool ok;
        const char* parts; // "scheme|user|password|host|port"
    };
    const Case cases[] = {
        {"HTTP://Host.Example:0080/path?q#f", true, "http|||Host.Example|80"},
        {"https://[::1]:3128", true, "https|||::1|3128"},
        {"http://u%20s:p%3Aw@host", true, "http|u s|p:w|host|"},
        {"http://a:b@c@host:3/x@y", true, "http|a|b@c|host|3"},
        {"socks5://host:1080", true, "socks5|||host|1080"},
        {"garbage", false, ""},
        {"http://:80", false, ""},
        {"http://host:70000", false, ""},
        {"http://host:8x", false, ""},
        {"http://ho st/", false, ""},
    };
    for (const Case& c : cases) {
        sys::UrlParts parts;
        bool ok = sys::splitUrl(c.url, parts);
        EXPECT_EQ(ok, c.ok) << c.url;
        if (ok) {
            EXPECT_EQ(parts.scheme + "|" + parts.user + "|" + parts.password + "|" + parts.host +
                          "|" + parts.port,
                      c.parts)
                << c.url;
        }
    }
}

} // namespace
