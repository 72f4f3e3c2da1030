/*
 * Checks that the pull parser gives the same events however its input is divided: fed whole
 * through setInput, in small random pieces through appendInput after each kXmlNeedMore, or pulled
 * through a read callback. chunkedTrace drives one parser and flattens its events into a string,
 * merging adjacent text so that where a piece boundary splits a run of text does not change the
 * result. utf16 builds the little- and big-endian UTF-16 forms of a UTF-8 document, so most tests
 * run over three encodings. Further tests cover an empty root cut inside its tag, error positions
 * across pieces and a parser built with a UTF-16 output encoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "XmlTestUtil.h"
#include "xml/Codec.h"
#include "xml/XMLPullParser.h"

namespace {

// Events of a document fed in pieces whose sizes `piece` gives (none: the
// whole document at once); adjacent text events are merged (a run of text
// may be split at any piece boundary).
std::string chunkedTrace(const std::string& doc, const std::function<size_t()>& piece, int* code) {
    auto parser = xml::XMLPullParser::create(1);
    // With no piece function the whole document goes in at once and is marked final, so
    // kXmlNeedMore cannot come back and piece is never called.
    size_t fed = piece ? std::min(piece(), doc.size()) : doc.size();
    size_t start = 0;
    // The third argument marks the input final only when this first piece already reaches the end
    // of the document.
    parser->setInput(doc.data(), fed, fed == doc.size());
    std::string out;
    std::string lastKind;
    for (;;) {
        int c = parser->next();
        if (c == xml::kXmlNeedMore) {
            // appendInput is handed everything from the first byte not yet consumed, so bytes the
            // parser left unconsumed are passed again along with the new piece: with fed 5,
            // consumed 3 and a next piece of 4, start becomes 3, fed 9, and six bytes from offset
            // 3 go in.
            start += parser->consumed();
            fed = std::min(fed + piece(), doc.size());
            parser->appendInput(doc.data() + start, fed - start, fed == doc.size());
            continue;
        }
        // Any other nonzero code is an error; the trace so far is returned with that code.
        if (c != 0) {
            *code = c;
            return out;
        }
        const xml::XmlEvent& e = parser->currentEvent();
        std::string text = xmltest::eventText(e);
        // Character and ignorable-space events are keyed by the first two characters of their
        // eventText; a run with the same key is written as one "|" marker followed by the raw
        // bodies, so "ab" delivered as "a" then "b" traces the same as one event "ab".
        if (e.kind == xml::kEventCharacters || e.kind == xml::kEventIgnorableSpace) {
            std::string body(e.text, e.textLength);
            if (lastKind == text.substr(0, 2))
                out += body;
            else
                out += "|" + text.substr(0, 2) + body;
            lastKind = text.substr(0, 2);
        } else {
            out += "|" + text;
            // Any other event ends the run, so text on either side of it is never merged.
            lastKind.clear();
        }
        if (e.kind == xml::kEventEndDocument) {
            *code = 0;
            return out;
        }
    }
}

// Re-encodes a UTF-8 string as UTF-16 behind the byte-order mark for the chosen order; for big
// endian each two-byte unit written by encodeUtf16LE is swapped in place, so the units of a
// surrogate pair keep their order.
std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        uint32_t cp;
        // decodeUtf8 returns the number of bytes it read, which moves p to the next code point.
        p += xml::decodeUtf8(p, end, &cp);
        uint8_t b[4];
        uint32_t k = xml::encodeUtf16LE(cp, b, 4);
        for (uint32_t i = 0; bigEndian && i < k; i += 2)
            std::swap(b[i], b[i + 1]);
        out.append(reinterpret_cast<char*>(b), k);
    }
    return out;
}

} // namespace

TEST(XmlPullParserChunks, EveryBuildGivesTheSameEventsInAnyPieces) {
    const std::string doc =
        "<?xml version='1.0'?>\r\n<!DOCTYPE r [<!ENTITY e 'E<i>&#38;amp;</i>'><!ENTITY f "
        "'F&#38;amp;&#9;'>]>\n"
        "<r xmlns:p='urn:p' a='x\ty'>\n\t<p:b p:c='&f;'>caf\xC3\xA9 \xF0\x9F\x98\x80 ]] ] &e;"
        "&#x41;&lt;</p:b>\r\n<![CDATA[ c ]] ]]><!-- k --><?p d?><e/>\r</r>\n";
    // The same content in three encodings must give the same trace, since events carry decoded
    // text.
    const std::string docs[] = {doc, utf16(doc, false), utf16(doc, true)};
    std::mt19937 rng(99);
    for (const std::string& d : docs) {
        int wholeCode = -1;
        std::string whole = chunkedTrace(d, nullptr, &wholeCode);
        ASSERT_EQ(wholeCode, 0);
        // 200 rounds per form, with pieces of 1 to 11 bytes on even rounds and 1 to 3 on odd ones;
        // every trace and code must equal the whole-document one.
        for (int round = 0; round < 200; ++round) {
            std::uniform_int_distribution<size_t> size(1, round % 2 ? 3 : 11);
            int code = -1;
            EXPECT_EQ(chunkedTrace(
                          d, [&] { return size(rng); }, &code),
                      whole);
            EXPECT_EQ(code, 0);
        }
    }
}

// A root element that is empty ends the content whether or not its start tag
// came in one piece: what follows is outside the root, white space as such
// and anything else an error, however much of the document is at hand.
TEST(XmlPullParserChunks, AnEmptyRootCutInsideItsTagEndsTheContent) {
    const std::string spaces(64, ' ');
    const std::string docs[] = {
        "<root/>\t\n",
        "<root/>junk",
        "<root/><d/>",
        "<root a='1'/>\t<d/>",
        "<root a='1'/>" + spaces + "junk",
        "<root a='1'/>" + spaces + "<d>" + spaces + "</d>",
    };
    for (const std::string& doc : docs) {
        int wholeCode = -1;
        const std::string whole = chunkedTrace(doc, nullptr, &wholeCode);
        // cut takes every position before the first '>', so the first piece ends inside the root's
        // start tag (for "<root/>" cuts 1 to 5); the rest of the document follows as the second
        // piece.
        for (size_t cut = 1; cut < doc.find('>'); ++cut) {
            bool first = true;
            // The first call gives the cut and later calls the whole size, which chunkedTrace
            // clamps to the end of the document.
            auto piece = [&] {
                size_t n = first ? cut : doc.size();
                first = false;
                return n;
            };
            int code = -1;
            EXPECT_EQ(chunkedTrace(doc, piece, &code), whole) << doc << " cut at " << cut;
            // The codes must match too, including the errors for junk after the root.
            EXPECT_EQ(code, wholeCode) << doc << " cut at " << cut;
        }
    }
}

namespace {
// A cursor over a string, read from by readSome.
struct Source {
    const std::string* doc;
    size_t at = 0;
};
// Read callback: copies at most n bytes from the cursor, moves it on and returns the count, which
// becomes 0 once the string is used up.
size_t readSome(void* ctx, uint8_t* buf, size_t n) {
    auto* s = static_cast<Source*>(ctx);
    size_t k = std::min(n, s->doc->size() - s->at);
    std::memcpy(buf, s->doc->data() + s->at, k);
    s->at += k;
    return k;
}
} // namespace

TEST(XmlPullParserChunks, ReadFunctionHandlesTokensLongerThanItsBuffer) {
    std::string longValue(40000, 'v');
    // A 40000-byte attribute value and a 50000-byte comment are each one token, followed by 3000
    // elements with text.
    std::string doc = "<r a='" + longValue + "'><!--" + std::string(50000, 'c') + "-->";
    for (int i = 0; i < 3000; ++i)
        doc += "<i n='" + std::to_string(i) + "'>text \xC3\xA9\xF0\x9F\x98\x80 " +
               std::to_string(i) + "</i>\n";
    doc += "</r>";
    auto t = xmltest::parseAll(doc);
    EXPECT_EQ(t.code, 0);
    // Pieces of text may be split differently; compare with text merged.
    auto merge = [](std::string s) {
        // Removing ")T(" joins consecutive text events, so T(a)T(b) and T(ab) compare equal.
        for (size_t at; (at = s.find(")T(")) != std::string::npos;)
            s.erase(at, 3);
        return s;
    };
    // UTF-16 documents are read through a transcoding buffer of their own.
    for (const std::string& form : {doc, utf16(doc, false), utf16(doc, true)}) {
        auto parser = xml::XMLPullParser::create(1);
        Source src{&form};
        ASSERT_EQ(parser->setReadFunction(readSome, &src), 0);
        std::string viaRead;
        int code;
        // Stops at the first nonzero code or right after the end-document event.
        while ((code = parser->next()) == 0) {
            viaRead += xmltest::eventText(parser->currentEvent());
            if (parser->currentEvent().kind == xml::kEventEndDocument)
                break;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(merge(viaRead), merge(t.events));
    }
}

// A bad sequence is reported where it stands, however the input is cut into
// pieces: columns counted before a cut belong to their line only.
TEST(XmlPullParserChunks, ErrorsArePlacedAlikeInAnyPieces) {
    const std::string lone("\x00\xDC", 2);
    const std::string bom = "\xFF\xFE";
    // Each case gives the code and the line and column where it must be reported.
    const struct {
        std::string doc;
        int code;
        uint32_t line, column;
    } cases[] = {
        // "<a>\n  xy" then a lone low surrogate
        {bom + std::string("<\0a\0>\0\n\0 \0 \0x\0y\0", 16) + lone + std::string("<\0/\0a\0>\0", 8),
         xml::kXmlBadEncoding, 2, 4},
        {"<a>\n  xy\x80</a>", xml::kXmlBadEncoding, 2, 4},
        // a high surrogate followed by 'x', inside a start tag
        {bom + std::string("<\0a\0\r\0\n\0", 8) + std::string("\x00\xD8x\0/\0>\0", 8),
         xml::kXmlBadEncoding, 2, 0},
        // an odd byte at the very end, after the root
        {bom + std::string("<\0a\0/\0>\0\n\0x", 11), xml::kXmlBadEncoding, 2, 0},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        const std::string& doc = c.doc;
        auto whole = xmltest::parseAll(doc);
        EXPECT_EQ(whole.code, c.code) << doc.size();
        EXPECT_EQ(whole.line, c.line) << doc.size();
        EXPECT_EQ(whole.column, c.column) << doc.size();
        // 50 rounds per case feed pieces of 1 to 5 bytes; code 0 just pulls the next event,
        // kXmlNeedMore appends the next piece, and the first other code ends the loop with the
        // parser's position, which must equal the whole-document one.
        for (int round = 0; round < 50; ++round) {
            auto parser = xml::XMLPullParser::create(1);
            size_t fed = std::min<size_t>(1 + rng() % 5, doc.size()), start = 0;
            parser->setInput(doc.data(), fed, fed == doc.size());
            int code;
            while ((code = parser->next()) == 0 || code == xml::kXmlNeedMore) {
                if (code == 0)
                    continue;
                start += parser->consumed();
                fed = std::min(fed + 1 + rng() % 5, doc.size());
                parser->appendInput(doc.data() + start, fed - start, fed == doc.size());
            }
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(parser->line(), c.line);
            EXPECT_EQ(parser->column(), c.column);
        }
    }
}

TEST(XmlPullParserChunks, Utf16OutputEncoder) {
    // With decodeUtf8 and encodeUtf16LE given, names, text and attribute values reach events as
    // UTF-16LE.
    auto parser = xml::XMLPullParser::create(1, xml::decodeUtf8, xml::encodeUtf16LE);
    std::string doc = "<p:a xmlns:p='u' x='1\t2'>t\xC3\xA9</p:a>";
    parser->setInput(doc.data(), doc.size(), true);
    // Widens ASCII to UTF-16LE by putting a zero byte after each character.
    auto u16 = [](const char* ascii) {
        std::string out;
        for (const char* c = ascii; *c; ++c)
            out += std::string(1, *c) + '\0';
        return out;
    };
    std::vector<std::string> seen;
    int code;
    while ((code = parser->next()) == 0) {
        const xml::XmlEvent& e = parser->currentEvent();
        if (e.kind == xml::kEventEndDocument)
            break;
        if (e.name)
            seen.push_back(std::string(e.name, e.nameLength));
        if (e.text)
            seen.push_back(std::string(e.text, e.textLength));
        for (size_t i = 0; i < e.attributeCount; ++i)
            seen.push_back(std::string(e.attributes[i].value, e.attributes[i].valueLength));
    }
    EXPECT_EQ(code, 0);
    // The element name is the local name "a" without its prefix; the start tag gives name then its
    // two attribute values (the tab already turned into a space), then the text, then the end
    // tag's name.
    std::vector<std::string> want = {u16("a"), u16("u"), u16("1 2"), u16("t") + "\xE9" + '\0',
                                     u16("a")};
    EXPECT_EQ(seen, want);
}
