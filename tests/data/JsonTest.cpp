/*
 * Tests the JSON writer's exact text and the strict reader, separately and in round trips. The
 * writer emits CRLF line ends, one space of indent per level, keys in byte order and reals with
 * six significant digits, and it cuts strings at the first NUL or malformed UTF-8 byte. The reader
 * refuses anything outside strict JSON with a null Var. It keeps the last of repeated keys and, on
 * an empty key, keeps only the members read before it. Round-trip tests check that what the writer
 * accepts reads back equal, and how reals lose precision on the way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "data/Json.h"

using data::Var;

using data::jsonToVar;
using data::varToJsonText;

namespace {

// Puts a CR before each LF, so expected texts can be written with plain \n.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

Var stringVar(const std::string& s) {
    return Var(s);
}

} // namespace

TEST(JsonWriterTest, WritesTheDocumentedLayout) {
    Var doc(Var::Dict);
    doc.member("a") = 1;
    Var& b = doc.member("b");
    b = Var(Var::Array);
    b.append(Var("x"));
    b.append(Var(Var::Dict));
    // Each member is on its own line, indented one space per level; empty containers stay inline
    // as "{ }" and "[ ]".
    EXPECT_EQ(varToJsonText(doc), crlf("{\n \"a\": 1,\n \"b\": [\n  \"x\",\n  { }\n ]\n}"));

    EXPECT_EQ(varToJsonText(Var()), "null");
    EXPECT_EQ(varToJsonText(Var(Var::Dict)), "{ }");
    EXPECT_EQ(varToJsonText(Var(Var::Array)), "[ ]");
    Var nested(Var::Dict);
    nested.member("list") = Var(Var::Array);
    nested.member("z") = Var(Var::Dict);
    EXPECT_EQ(varToJsonText(nested), crlf("{\n \"list\": [ ],\n \"z\": { }\n}"));
}

TEST(JsonWriterTest, ScalarsAndOrder) {
    Var doc(Var::Dict);
    doc.member("t") = true;
    doc.member("f") = false;
    doc.member("n") = Var();
    doc.member("i") = Var(static_cast<long long>(INT64_MIN));
    doc.member("B") = Var(9223372036854775807LL);
    doc.member("r") = 2.0;
    doc.member("_") = Var::withKindNumber(9); // unknown kind inside a container: null
    // Attributes and comments have no JSON form; a Var holding only these is written as null.
    doc.member("s").setAttribute("ignored", "yes");
    doc.member("s").setComment("ignored too");
    // Keys come out in byte order ('B' < '_' < 'f'), not in insertion order, and both int64
    // extremes are written exactly.
    EXPECT_EQ(varToJsonText(doc),
              crlf("{\n \"B\": 9223372036854775807,\n \"_\": null,\n \"f\": false,\n"
                   " \"i\": -9223372036854775808,\n \"n\": null,\n \"r\": 2,\n \"s\": null,\n"
                   " \"t\": true\n}"));
    // At the top level an unknown kind gives empty text, not "null" as inside a container.
    EXPECT_EQ(varToJsonText(Var::withKindNumber(7)), "");
}

TEST(JsonWriterTest, RealsLikeADefaultStream) {
    // Six significant digits, as a default stream gives, so 1234567.0 becomes "1.23457e+06" and
    // 3.14159265 loses digits; -0.0 keeps its sign.
    const std::pair<double, const char*> cases[] = {
        {2.0, "2"},
        {0.1, "0.1"},
        {1234567.0, "1.23457e+06"},
        {3.14159265, "3.14159"},
        {-0.5, "-0.5"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {123456.0, "123456"},
        {0.0001, "0.0001"},
        {-0.0, "-0"},
    };
    for (const auto& [value, text] : cases) {
        Var array(Var::Array);
        array.append(Var(value));
        EXPECT_EQ(varToJsonText(array), crlf(std::string("[\n ") + text + "\n]")) << value;
    }
}

// NaN and infinities become null, so one such member does not stop the whole document from being
// read back.
TEST(JsonWriterTest, NonFiniteRealsAreWrittenAsNullSoTheDocumentStaysReadable) {
    Var doc(Var::Dict);
    doc.member("a") = std::nan("");
    doc.member("b") = INFINITY;
    doc.member("c") = -INFINITY;
    doc.member("keep") = "value";
    Var back = jsonToVar(varToJsonText(doc));
    ASSERT_TRUE(back.isDict());
    EXPECT_TRUE(back.get("a").isNull());
    EXPECT_TRUE(back.get("c").isNull());
    EXPECT_EQ(back.get("keep").string(), "value");
}

TEST(JsonWriterTest, EscapesStrings) {
    const std::pair<std::string, std::string> cases[] = {
        {"\t\"", "\"\\t\\\"\""},
        {"a\\b/c", "\"a\\\\b/c\""},
        {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
        {"\x01", "\"\\u0001\""},
        {"x\x1f\x0b\x7f", "\"x\\u001f\\u000b\x7f\""},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {std::string("ab\0cd", 5), "\"ab\""}, // ends at the first NUL
        {"ab\xC3(rest", "\"ab\""},            // broken sequence at byte 3
        {"ab\x80", "\"ab\""},                 // continuation first
        {"a\xC0\xAF", "\"a\""},               // overlong
        {"a\xE0\x80\xAF", "\"a\""},           // overlong, three bytes
        {"a\xED\xA0\x80", "\"a\""},           // surrogate
        {"a\xF4\x90\x80\x80", "\"a\""},       // above U+10FFFF
        {"a\xF5\x80\x80\x80", "\"a\""},       // F5 lead
        {"a\xE2\x82", "\"a\""},               // cut short
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""}, // edges
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(varToJsonText(stringVar(text)), json) << json;
}

TEST(JsonWriterTest, KeysAreEscapedLikeStrings) {
    Var doc(Var::Dict);
    doc.member("say \"hi\"\x02") = 1;
    EXPECT_EQ(varToJsonText(doc), crlf("{\n \"say \\\"hi\\\"\\u0002\": 1\n}"));
    // Keys use the same escaping and read back equal.
    EXPECT_EQ(jsonToVar(varToJsonText(doc)), doc);
}

// Every String the writer accepts (no NUL, well-formed UTF-8) reads back equal,
// control characters included.
TEST(JsonWriterTest, EveryAcceptedStringReadsBackEqual) {
    std::vector<std::string> texts;
    for (int c = 1; c < 0x80; ++c)
        texts.push_back(std::string(1, static_cast<char>(c)));
    std::string all;
    for (int c = 1; c < 0x80; ++c)
        all += static_cast<char>(c);
    texts.push_back(all);
    texts.push_back("folder\x01name/with\ttab and \xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80");
    // A fixed seed makes any failing string repeat from run to run.
    std::mt19937 random(12345);
    const uint32_t points[] = {0x1,   0x1F,   0x22,   0x5C,   0x7F,   0x80,    0x7FF,
                               0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (int n = 0; n < 500; ++n) {
        std::string text;
        int length = static_cast<int>(random() % 20);
        for (int i = 0; i < length; ++i) {
            uint32_t cp =
                random() % 2 ? points[random() % std::size(points)] : 1 + random() % 0x10FFFF;
            // Surrogates cannot be encoded as valid UTF-8, so they become 'A'.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0x41;
            // Encodes by code point size: one byte below 0x80, two below 0x800, three below
            // 0x10000, otherwise four; 0x7FF gives 0xDF then 0xBF.
            if (cp < 0x80) {
                text += static_cast<char>(cp);
            } else if (cp < 0x800) {
                text += static_cast<char>(0xC0 | (cp >> 6));
                text += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                text += static_cast<char>(0xE0 | (cp >> 12));
                text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                text += static_cast<char>(0xF0 | (cp >> 18));
                text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        Var doc(Var::Dict);
        doc.member("value") = text;
        // The empty string is not used as a key because the reader stops at an empty key.
        if (!text.empty())
            doc.member(text) = 1;
        Var back = jsonToVar(varToJsonText(doc));
        ASSERT_TRUE(back.isDict()) << testing::PrintToString(text);
        EXPECT_EQ(back.get("value").string(), text);
        if (!text.empty()) {
            EXPECT_EQ(back.get(text).integer(), 1);
        }
    }
}

TEST(JsonReaderTest, ConvertsValues) {
    Var v =
        jsonToVar("{\"a\": [null, 1, -2, 0.5, \"s\", true, false, {}, []], \"b\": {\"c\": 1e2}}");
    ASSERT_TRUE(v.isDict());
    const Var& a = v.get("a");
    ASSERT_EQ(a.arraySize(), 9u);
    std::vector<uint32_t> kinds;
    for (const Var& e : a.array())
        kinds.push_back(e.kind());
    // Kind numbers as the reader assigns them: null 0, integers 1, real 2, string 3, booleans 4,
    // array 5, dict 6.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 1, 1, 2, 3, 4, 4, 6, 5}));
    EXPECT_EQ(a.array().begin()->isSharedNull(), false);
    EXPECT_EQ(std::next(a.array().begin(), 2)->integer(), -2);
    EXPECT_EQ(v.get("b").get("c").kind(), Var::Real);
    EXPECT_EQ(v.get("b").get("c").real(), 100.0);
    EXPECT_EQ(jsonToVar("[9223372036854775807]").back().integer(), INT64_MAX);
    EXPECT_EQ(jsonToVar("[\"\\u00e4\\ud83d\\ude00\"]").back().string(), "\xC3\xA4\xF0\x9F\x98\x80");
}

TEST(JsonReaderTest, RejectsWhatTheStrictParserRejects) {
    // Trailing text, top-level scalars, empty input, trailing commas, escaped NUL, integer or real
    // overflow, single quotes, raw control bytes, broken UTF-8, nan and a missing colon each give
    // a null Var.
    const char* cases[] = {
        "[1] x",      "\"lone\"",      "42",
        "",           "   ",           "[1,]",
        "{\"a\":1,}", "[\"\\u0000\"]", "[9223372036854775808]",
        "[1e999]",    "{'a': 1}",      "[\"\x01\"]",
        "[\"\xC3\"]", "nan",           "[nan]",
        "{\"a\" 1}",
    };
    for (const char* text : cases)
        EXPECT_TRUE(jsonToVar(std::string(text)).isNull()) << text;
    EXPECT_TRUE(jsonToVar(static_cast<const char*>(nullptr)).isNull());
    EXPECT_TRUE(jsonToVar(static_cast<const data::Bytes*>(nullptr)).isNull());
    EXPECT_TRUE(jsonToVar(static_cast<data::DataSource*>(nullptr)).isNull());
    EXPECT_TRUE(jsonToVar(nullptr, 5).isNull());
    // Nesting 5000 levels deep is refused with a null Var.
    std::string deep(5000, '[');
    EXPECT_TRUE(jsonToVar(deep + std::string(5000, ']')).isNull());
}

TEST(JsonReaderTest, ObjectMembersRepeatedAndEmptyKeys) {
    // A repeated key keeps its last value.
    Var twice = jsonToVar("{\"a\": 1, \"a\": 2}");
    EXPECT_EQ(twice.memberCount(), 1u);
    EXPECT_EQ(twice.get("a").integer(), 2);
    Var emptyKey = jsonToVar("{\"first\": 1, \"\": 2, \"third\": 3}");
    // Members after the empty key, "third" included, are dropped along with it.
    EXPECT_EQ(emptyKey.memberCount(), 1u);
    EXPECT_EQ(emptyKey.get("first").integer(), 1);
    EXPECT_TRUE(jsonToVar("{}").isDict());
    EXPECT_TRUE(jsonToVar("[]").isArray());
}

TEST(JsonReaderTest, RealsReadBackAsDocumented) {
    // Whole reals are written with no point ("3", "-0") and so come back as integers; 3.14159265
    // comes back as the six-digit value that was written.
    const std::pair<double, Var> cases[] = {
        {0.1, Var(0.1)}, {3.0, Var(3)},     {3.14159265, Var(3.14159)},
        {-0.0, Var(0)},  {1e21, Var(1e21)},
    };
    for (const auto& [written, expected] : cases) {
        Var array(Var::Array);
        array.append(Var(written));
        Var back = jsonToVar(varToJsonText(array));
        ASSERT_EQ(back.arraySize(), 1u);
        EXPECT_EQ(back.back(), expected) << written;
    }
}

// The C string, Bytes by value and by pointer, and pointer with length all give the same Var;
// empty Bytes gives null.
TEST(JsonReaderTest, AllHoldersGiveTheSameResult) {
    std::string text = "{\"k\": [1, 2]}";
    Var expected = jsonToVar(text);
    data::Bytes bytes(text.begin(), text.end());
    EXPECT_EQ(jsonToVar(text.c_str()), expected);
    EXPECT_EQ(jsonToVar(bytes), expected);
    EXPECT_EQ(jsonToVar(&bytes), expected);
    EXPECT_EQ(jsonToVar(text.data(), text.size()), expected);
    EXPECT_TRUE(jsonToVar(data::Bytes()).isNull());
}
