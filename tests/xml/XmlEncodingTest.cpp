/*
 * Checks that the pull parser, driven through xmltest::parseAll and errorOf, detects UTF-8, UTF-16
 * and UCS-4 in either byte order, with or without a byte-order mark. It enforces which encoding
 * declarations fit the detected encoding and reports malformed sequences and line numbers alike in
 * every form. The local encode helper builds each encoded document from UTF-8 text, so each case
 * is compared with its UTF-8 run or with a fixed event string. A final test pins the return
 * contracts of the codec functions themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestUtil.h"
#include "xml/Codec.h"

using xmltest::errorOf;
using xmltest::parseAll;

namespace {

// The document text in another encoding (code points from UTF-8).
std::string encode(const std::string& utf8, xml::Encoder encoder, bool bigEndian = false,
                   int width = 2) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        uint32_t cp;
        // Each step decodes one character and advances by its length. The texts passed in here are
        // well-formed UTF-8, so n is a byte count, not an error code.
        uint32_t n = xml::decodeUtf8(p, end, &cp);
        p += n;
        uint8_t buf[8];
        // At width 4 the code point is written as four bytes in the chosen order and no encoder is
        // called, which is why the UCS-4 callers pass nullptr.
        if (width == 4) {
            for (int i = 0; i < 4; ++i)
                buf[i] = uint8_t(cp >> (bigEndian ? 24 - 8 * i : 8 * i));
            out.append(reinterpret_cast<char*>(buf), 4);
            continue;
        }
        uint32_t k = encoder(cp, buf, sizeof buf);
        // Big-endian UTF-16 is made from the little-endian bytes by swapping each byte pair. A
        // surrogate pair is two units, so its four bytes swap as two pairs.
        if (bigEndian)
            for (uint32_t i = 0; i < k; i += 2)
                std::swap(buf[i], buf[i + 1]);
        out.append(reinterpret_cast<char*>(buf), k);
    }
    return out;
}

const std::string kDoc = "<?xml version='1.0'?><a x='\xC3\xA9&amp;'>caf\xC3\xA9 \xF0\x9F\x98\x80"
                         "&#x41;<b/><![CDATA[c]]><!--d--></a>";
// The events every encoding of kDoc must give; they carry UTF-8 text whatever the input encoding
// was.
const std::string kEvents = "[<a x=\xC3\xA9&>T(caf\xC3\xA9 \xF0\x9F\x98\x80)x(A)<!b>D(c)C(d)</a>]";

} // namespace

TEST(XmlEncoding, EveryDetectedEncodingGivesTheSameEvents) {
    std::string u16le = encode(kDoc, xml::encodeUtf16LE);
    // Encoded little-endian, then swapped to big-endian by encode.
    std::string u16be = encode(kDoc, xml::encodeUtf16LE, true);
    std::string u32le = encode(kDoc, nullptr, false, 4);
    std::string u32be = encode(kDoc, nullptr, true, 4);
    struct Case {
        const char* name;
        std::string doc;
    } cases[] = {
        {"utf-8", kDoc},
        {"utf-8 bom", "\xEF\xBB\xBF" + kDoc},
        {"utf-16le bom", "\xFF\xFE" + u16le},
        {"utf-16le", u16le},
        {"utf-16be bom", "\xFE\xFF" + u16be},
        {"utf-16be", u16be},
        {"ucs-4le", u32le},
        {"ucs-4le bom", std::string("\xFF\xFE\x00\x00", 4) + u32le},
        {"ucs-4be", u32be},
        {"ucs-4be bom", std::string("\x00\x00\xFE\xFF", 4) + u32be},
    };
    for (const auto& c : cases) {
        auto t = parseAll(c.doc);
        EXPECT_EQ(t.code, 0) << c.name;
        EXPECT_EQ(t.events, kEvents) << c.name;
    }
}

TEST(XmlEncoding, DeclarationRules) {
    EXPECT_EQ(errorOf("<?xml version='1.0' encoding='utf-8'?><a/>"), 0);
    // A document read as single bytes may not declare UTF-16.
    EXPECT_EQ(errorOf("<?xml version='1.0' encoding='UTF-16'?><a/>"), xml::kXmlBadEncoding);
    EXPECT_EQ(errorOf("<?xml version='1.0' encoding='windows-1252'?><a/>"), 0);
    // UTF-16 with a little-endian mark may declare UTF-16 but not UTF-16BE.
    EXPECT_EQ(errorOf("\xFF\xFE" +
                      encode("<?xml version='1.0' encoding='UTF-16'?><a/>", xml::encodeUtf16LE)),
              0);
    EXPECT_EQ(errorOf("\xFF\xFE" +
                      encode("<?xml version='1.0' encoding='UTF-16BE'?><a/>", xml::encodeUtf16LE)),
              xml::kXmlBadEncoding);
    // A byte-order mark, or units wider than a byte, fix the encoding: the
    // declaration may not name a single-byte one.
    EXPECT_EQ(errorOf("\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>"),
              xml::kXmlBadEncoding);
    // Encoding names are matched without regard to case.
    EXPECT_EQ(errorOf("\xEF\xBB\xBF<?xml version='1.0' encoding='Utf-8'?><a/>"), 0);
    for (const char* name : {"ISO-8859-1", "windows-1252", "UTF-8"}) {
        std::string decl = std::string("<?xml version='1.0' encoding='") + name + "'?><a/>";
        // In UTF-16, with or without a mark, a single-byte name is refused, and so is UTF-8.
        EXPECT_EQ(errorOf("\xFF\xFE" + encode(decl, xml::encodeUtf16LE)), xml::kXmlBadEncoding)
            << name;
        EXPECT_EQ(errorOf(encode(decl, xml::encodeUtf16LE)), xml::kXmlBadEncoding) << name;
    }
    auto latin1 = parseAll("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>");
    EXPECT_EQ(latin1.code, 0);
    // The Latin-1 byte E9 comes out as the UTF-8 bytes C3 A9, since events carry UTF-8.
    EXPECT_EQ(latin1.events, "[<a>T(\xC3\xA9)</a>]");
    // Each of these four-byte openings ends the parse with kXmlUnsupportedEncoding, not
    // kXmlBadEncoding.
    for (const char* bad : {"\xFE\xFF\x00\x00", "\x4C\x6F\xA7\x94", "\x00\x3C\x00\x00",
                            "\x00\x00\x3C\x00", "\x00\x00\xFF\xFE"})
        EXPECT_EQ(errorOf(std::string(bad, 4) + "<a/>"), xml::kXmlUnsupportedEncoding);
}

// End tags are matched against the open element's name in place, a word at
// a time in UTF-8 and unit by unit in UTF-16: names that share a beginning,
// differ only in their last byte, or whose UTF-8 bytes read as Latin-1
// characters in UTF-16 must still be told apart.
TEST(XmlEncoding, EndTagsMatchOnlyTheirOwnStartTag) {
    // U+0137 is C4 B7 in UTF-8; U+00C4 U+00B7 are units C4 00 B7 00.
    const std::string e = "\xC3\xA9", k = "a\xC4\xB7", aUmlautDot = "a\xC3\x84\xC2\xB7";
    struct Case {
        std::string start, end;
        int code;
    } cases[] = {
        {"a", "a", 0},
        {"a", "a ", 0},
        {"abcdefghijklmnopq", "abcdefghijklmnopq", 0},
        {"p:abcdef", "p:abcdef", 0},
        {e, e, 0},
        {"ab", "abc", xml::kXmlTagMismatch},
        {"abc", "ab", xml::kXmlTagMismatch},
        {"abcd", "abce", xml::kXmlTagMismatch},
        {"abcdefghijk", "abcdefghijx", xml::kXmlTagMismatch},
        {"abcdefghijk", "xbcdefghijk", xml::kXmlTagMismatch},
        {"p:a", "q:a", xml::kXmlTagMismatch},
        {k, k, 0},
        {k, aUmlautDot, xml::kXmlTagMismatch},
    };
    // Both prefixes are declared on the start tag, so p: and q: names are bound and only the names
    // themselves can differ. The "a " case shows that white space before the '>' of an end tag is
    // allowed.
    for (const auto& c : cases) {
        std::string doc = "<" + c.start + " xmlns:p='urn:p' xmlns:q='urn:q'>t</" + c.end + ">";
        EXPECT_EQ(errorOf(doc), c.code) << c.start << " " << c.end;
        // The same document as UTF-16LE with a mark must pass or fail the same way.
        EXPECT_EQ(errorOf("\xFF\xFE" + encode(doc, xml::encodeUtf16LE)), c.code)
            << "UTF-16 " << c.start << " " << c.end;
    }
}

// UTF-16 text, names and values are narrowed eight units at a time; a unit
// that needs attention gives the same events as in UTF-8 wherever it falls.
TEST(XmlEncoding, Utf16GivesTheEventsOfUtf8AtEveryPosition) {
    // The filler is 48 plain bytes. Placing the insert at positions 0 to 24 makes it fall at every
    // place within three 8-unit blocks.
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";
    const char* inserts[] = {"\n", "\r\n", "\t",   "&amp;",    "<b/>",         "]]>",
                             "]",  "\x01", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (size_t at = 0; at <= 24; ++at) {
        for (const char* insert : inserts) {
            std::string part = filler.substr(0, at) + insert + filler.substr(at);
            // The name ends with the insert, so many of these names are not well-formed. In that
            // case the check is that both encodings report the same error code.
            std::string name = "n" + filler.substr(0, at) + insert;
            std::string docs[] = {"<a>" + part + "</a>", "<a x='" + part + "'/>", "<" + name + "/>",
                                  "<" + name + ">t</" + name + ">"};
            for (const std::string& doc : docs) {
                auto utf8 = parseAll(doc);
                auto utf16 = parseAll("\xFF\xFE" + encode(doc, xml::encodeUtf16LE));
                EXPECT_EQ(utf16.code, utf8.code) << doc;
                EXPECT_EQ(utf16.events, utf8.events) << doc;
            }
        }
    }
}

TEST(XmlEncoding, BadSequences) {
    // A stray continuation byte, a five-byte form, a cut-off sequence and overlong forms, in text
    // or in a name, are all bad encoding.
    EXPECT_EQ(errorOf("<a>\x80</a>"), xml::kXmlBadEncoding);
    EXPECT_EQ(errorOf("<a>\xF8\x88\x80\x80\x80</a>"), xml::kXmlBadEncoding);
    EXPECT_EQ(errorOf("<a>\xE2\x82</a>"), xml::kXmlBadEncoding);
    EXPECT_EQ(errorOf("<a>\xC0\xBC</a>"), xml::kXmlBadEncoding); // overlong '<'
    EXPECT_EQ(errorOf("<a \xC1\xA1='1'/>"), xml::kXmlBadEncoding);
    // Well-formed encodings of a surrogate or of a value above 10FFFF do decode, but they are not
    // characters, so they give kXmlBadChar instead.
    EXPECT_EQ(errorOf("<a>\xED\xA0\x80</a>"), xml::kXmlBadChar);     // a surrogate
    EXPECT_EQ(errorOf("<a>\xF4\x90\x80\x80</a>"), xml::kXmlBadChar); // above 10FFFF
    // A lone low surrogate and a high one without its partner, in UTF-16.
    EXPECT_EQ(errorOf(std::string("\xFF\xFE<\0a\0>\0\x00\xDC</\0a\0>\0", 18)),
              xml::kXmlBadEncoding);
    // The explicit lengths are needed because these literals hold zero bytes, which would end a C
    // string.
    EXPECT_EQ(errorOf(std::string("\xFF\xFE<\0a\0>\0\x00\xD8x\0<\0/\0a\0>\0", 20)),
              xml::kXmlBadEncoding);
}

TEST(XmlCodec, DecoderAndEncoderContracts) {
    uint32_t cp = 0;
    const uint8_t two[] = {0xC3, 0xA9};
    // Cut short, a decoder returns kCodecIncomplete; otherwise it returns the bytes used and
    // stores the code point.
    EXPECT_EQ(xml::decodeUtf8(two, two + 1, &cp), xml::kCodecIncomplete);
    EXPECT_EQ(xml::decodeUtf8(two, two + 2, &cp), 2u);
    EXPECT_EQ(cp, 0xE9u);
    const uint8_t overlong[] = {0xC0, 0x80};
    // Overlong forms return kCodecInvalid rather than the code point they would spell.
    EXPECT_EQ(xml::decodeUtf8(overlong, overlong + 2, &cp), xml::kCodecInvalid);
    const uint8_t overlong3[] = {0xE0, 0x80, 0xBC};
    EXPECT_EQ(xml::decodeUtf8(overlong3, overlong3 + 3, &cp), xml::kCodecInvalid);
    const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(xml::decodeUtf16LE(pair, pair + 2, &cp), xml::kCodecIncomplete);
    // The units D83D and DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(xml::decodeUtf16LE(pair, pair + 4, &cp), 4u);
    EXPECT_EQ(cp, 0x1F600u);
    const uint8_t latin[] = {0xFF};
    EXPECT_EQ(xml::decodeLatin1(latin, latin + 1, &cp), 1u);
    EXPECT_EQ(cp, 0xFFu);
    const uint8_t ucs[] = {0, 0, 0x01, 0x00};
    EXPECT_EQ(xml::decodeUcs4BE(ucs, ucs + 4, &cp), 4u);
    EXPECT_EQ(cp, 0x100u);
    EXPECT_EQ(xml::decodeUcs4LE(ucs, ucs + 3, &cp), xml::kCodecIncomplete);
    uint8_t out[4];
    // U+20AC takes three bytes, so room for only two gives kCodecIncomplete.
    EXPECT_EQ(xml::encodeUtf8(0x20AC, out, 2), xml::kCodecIncomplete);
    EXPECT_EQ(xml::encodeUtf8(0x20AC, out, 3), 3u);
    EXPECT_EQ(xml::encodeUtf8(0x1F600, out, 4), 4u);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(xml::encodeUtf16LE(0x1F600, out, 3), xml::kCodecIncomplete);
    EXPECT_EQ(xml::encodeUtf16LE(0x1F600, out, 4), 4u);
    // The first unit, D83D, is stored low byte first, so byte 1 is D8.
    EXPECT_EQ(out[1], 0xD8);
}

// Every build of the scanner counts lines alike: LF, CR and CR LF in text,
// in markup and in the white space between tags.
TEST(XmlEncoding, LinesCountAlikeInEveryEncoding) {
    const std::string doc = "<?xml version='1.0'?>\n<a>\n\t<b>x\r\ny\rz</b>\n\t<c\n d='1'>\r\n"
                            "\t\t</b></a>";
    const struct {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"utf-8", doc},
        {"utf-16le", "\xFF\xFE" + encode(doc, xml::encodeUtf16LE)},
        {"utf-16be", "\xFE\xFF" + encode(doc, xml::encodeUtf16LE, true)},
        {"ucs-4le", std::string("\xFF\xFE\x00\x00", 4) + encode(doc, nullptr, false, 4)},
    };
    for (const auto& f : forms) {
        auto t = parseAll(f.bytes);
        EXPECT_EQ(t.code, xml::kXmlTagMismatch) << f.name;
        EXPECT_EQ(t.line, 8u) << f.name;
    }
}
