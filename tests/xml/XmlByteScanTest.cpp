#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "XmlTestUtil.h"
#include "xml/ByteScan.h"
#include "xml/CharClass.h"
#include "xml/Codec.h"

namespace {

std::vector<xml::ScanPath> availablePaths() {
    std::vector<xml::ScanPath> paths;
    for (xml::ScanPath p : {xml::ScanPath::Portable, xml::ScanPath::Sse2, xml::ScanPath::Avx2})
        if (xml::scanPathAvailable(p))
            paths.push_back(p);
    return paths;
}

// Puts the best path back whatever a test forced.
struct RestorePath {
    ~RestorePath() { xml::setScanPath(xml::ScanPath::Best); }
};

// What the scanners pass of the bytes from 80 hex on, written from the
// character classes: a whole UTF-8 character that the version allows and
// that is no XML 1.1 line end.
size_t plainCharAt(const uint8_t* p, const uint8_t* end, xml::PlainUtf8 high) {
    if (high == xml::kStopAtHigh)
        return 0;
    uint32_t cp;
    uint32_t n = xml::decodeUtf8(p, end, &cp);
    if (n >= 1000)
        return 0;
    bool v11 = high == xml::kPlainUtf8v11;
    uint8_t mask = v11 ? xml::NON_RESTRICTED_CHAR11 : xml::NON_RESTRICTED_CHAR10;
    if (!(xml::charFlags(cp) & mask) || (v11 && (cp == 0x85 || cp == 0x2028)))
        return 0;
    return n;
}

enum class Scan { Text, Value, Markup, Name };

// The expected stop of a scan, byte by byte.
const uint8_t* expectedStop(Scan scan, const uint8_t* p, const uint8_t* end, uint8_t extra,
                            xml::PlainUtf8 high, xml::LineFeeds& lines) {
    while (p < end) {
        uint8_t b = *p;
        if (scan == Scan::Name) {
            bool name = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                        (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_';
            if (!name)
                break;
            ++p;
            continue;
        }
        if (b >= 0x80) {
            size_t n = plainCharAt(p, end, high);
            if (!n)
                break;
            p += n;
            continue;
        }
        if (b == '\n' && scan != Scan::Value) {
            ++lines.count;
            lines.last = p++;
            continue;
        }
        bool stop = b < 0x20 || b == 0x7F || b == '<' || b == '&';
        if (scan != Scan::Value)
            stop = (b < 0x20 && b != '\t') || b == 0x7F;
        if (scan == Scan::Text)
            stop = stop || b == '<' || b == '&' || b == ']';
        else
            stop = stop || b == extra;
        if (stop)
            break;
        ++p;
    }
    return p;
}

const uint8_t* runScan(const xml::ByteScanner& s, Scan scan, const uint8_t* p, const uint8_t* end,
                       uint8_t extra, xml::PlainUtf8 high, xml::LineFeeds& lines) {
    switch (scan) {
    case Scan::Text:
        return s.text(p, end, lines, high);
    case Scan::Value:
        return s.value(p, end, extra, high);
    case Scan::Markup:
        return s.markup(p, end, extra, lines, high);
    case Scan::Name:
        return s.name(p, end);
    }
    return nullptr;
}

} // namespace

// Every path stops at the same byte and counts the same line feeds as the
// byte-by-byte definition, wherever the stop falls in a block of 16 or 32.
TEST(XmlByteScan, EveryPathStopsWhereTheDefinitionSays) {
    // Bytes that matter to some scan, plain ones and pieces of UTF-8
    // characters (good, overlong, surrogate, U+FFFE, NEL, LINE SEPARATOR).
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             "0",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             "<",
                                             "&",
                                             "]",
                                             "\"",
                                             "'",
                                             "-",
                                             "?",
                                             "_",
                                             ".",
                                             ":",
                                             "\x01",
                                             "\x1F",
                                             "\x7F",
                                             "\xC3\xA9",
                                             "\xC2\x85",
                                             "\xC2\x9F",
                                             "\xE2\x80\x93",
                                             "\xE2\x80\xA8",
                                             "\xEF\xBF\xBE",
                                             "\xED\xA0\x80",
                                             "\xC0\xAF",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x90\x80\x80",
                                             "\xF8",
                                             "\x80",
                                             "\xE2\x80",
                                             "\xEF\xBF\xBD"};
    std::mt19937 rng(2024);
    std::vector<std::string> inputs;
    for (int i = 0; i < 400; ++i) {
        std::string s;
        size_t plainRun = rng() % 70; // long plain runs cross block ends
        for (size_t k = 0; k < plainRun; ++k)
            s += char('a' + k % 26);
        while (s.size() < 40 + rng() % 60)
            s += pieces[rng() % pieces.size()];
        inputs.push_back(s);
    }
    for (xml::ScanPath path : availablePaths()) {
        const xml::ByteScanner& s = *xml::scannerFor(path);
        for (const std::string& input : inputs) {
            const auto* base = reinterpret_cast<const uint8_t*>(input.data());
            for (size_t from = 0; from < 8; ++from) {
                for (Scan scan : {Scan::Text, Scan::Value, Scan::Markup, Scan::Name}) {
                    for (xml::PlainUtf8 high :
                         {xml::kStopAtHigh, xml::kPlainUtf8v10, xml::kPlainUtf8v11}) {
                        uint8_t extra = scan == Scan::Markup ? '-' : '"';
                        xml::LineFeeds want, got;
                        const uint8_t* end = base + input.size();
                        const uint8_t* w = expectedStop(scan, base + from, end, extra, high, want);
                        const uint8_t* g = runScan(s, scan, base + from, end, extra, high, got);
                        ASSERT_EQ(g - base, w - base)
                            << s.label << " scan " << int(scan) << " high " << int(high) << " from "
                            << from << " of " << input;
                        ASSERT_EQ(got.count, want.count) << s.label << " " << input;
                        ASSERT_EQ(got.last, want.last) << s.label << " " << input;
                    }
                }
            }
        }
    }
}

// The plain characters are exactly those the character classes allow, but
// the XML 1.1 line ends, for every code point.
TEST(XmlByteScan, PlainUtf8FollowsTheCharacterClasses) {
    for (uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        uint8_t bytes[4];
        uint32_t n = xml::encodeUtf8(cp, bytes, sizeof bytes);
        for (bool v11 : {false, true}) {
            uint8_t mask = v11 ? xml::NON_RESTRICTED_CHAR11 : xml::NON_RESTRICTED_CHAR10;
            bool plain = (xml::charFlags(cp) & mask) && !(v11 && (cp == 0x85 || cp == 0x2028));
            const uint8_t* stop = xml::skipPlainUtf8(bytes, bytes + n, v11);
            ASSERT_EQ(stop == bytes + n, plain) << std::hex << cp << " v11 " << v11;
            ASSERT_TRUE(stop == bytes || stop == bytes + n) << std::hex << cp;
            // Cut short, a character is never passed.
            ASSERT_EQ(xml::skipPlainUtf8(bytes, bytes + n - 1, v11), bytes) << std::hex << cp;
        }
    }
    // Sequences that are no UTF-8 are never passed.
    for (const char* bad : {"\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
                            "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\x80", "\xC3\x28"}) {
        const auto* p = reinterpret_cast<const uint8_t*>(bad);
        EXPECT_EQ(xml::skipPlainUtf8(p, p + std::char_traits<char>::length(bad), false), p) << bad;
    }
}

namespace {

// Events, code and position of a document fed in pieces of `piece` bytes (0: whole).
std::string traceInPieces(const std::string& doc, size_t piece) {
    auto parser = xml::XMLPullParser::create(1);
    size_t fed = piece ? std::min(piece, doc.size()) : doc.size();
    size_t start = 0;
    parser->setInput(doc.data(), fed, fed == doc.size());
    std::string out;
    // Text and white space are merged: pieces may cut them elsewhere.
    std::string text;
    int textKind = 0;
    auto flush = [&] {
        if (!text.empty())
            out += "|" + std::to_string(textKind) + "(" + text + ")";
        text.clear();
    };
    for (;;) {
        int code = parser->next();
        if (code == xml::kXmlNeedMore) {
            start += parser->consumed();
            fed = std::min(fed + piece, doc.size());
            parser->appendInput(doc.data() + start, fed - start, fed == doc.size());
            continue;
        }
        if (code != 0) {
            // Text read before the error may have been handed out in
            // pieces or not at all: only the events before it count.
            return out + "|error " + std::to_string(code) + " at " +
                   std::to_string(parser->line()) + ":" + std::to_string(parser->column());
        }
        const xml::XmlEvent& e = parser->currentEvent();
        if (e.kind == xml::kEventCharacters || e.kind == xml::kEventIgnorableSpace) {
            if (e.kind != textKind)
                flush();
            textKind = e.kind;
            text.append(e.text, e.textLength);
            continue;
        }
        flush();
        out += "|" + xmltest::eventText(e);
        if (e.kind == xml::kEventEndDocument)
            return out + " at line " + std::to_string(parser->line());
    }
}

} // namespace

// Every path gives the same events, errors and positions, the document fed
// whole or in pieces of 1, 3 or 7 bytes.
TEST(XmlByteScan, DocumentsParseAlikeOnEveryPath) {
    RestorePath restore;
    const std::string run(40, 'x');
    const std::string docs[] = {
        "<?xml version='1.0'?>\r\n<r a='" + run + "\t" + run + "\r\n" + run + "' b=\"caf\xC3\xA9 " +
            run + "\">\n\t" + run + "caf\xC3\xA9 \xF0\x9F\x98\x80" + run + "\r\n" + run + "\r" +
            run + "]] ]" + run + "&amp;" + run + "<!-- " + run + "\n- \xE2\x80\x93" + run +
            " --><![CDATA[" + run + "]]" + run + "]]><?p " + run + "\r\n" + run + "?></r>\n",
        "<?xml version='1.1'?><r a='" + run + "\xC2\x85" + run + "\xE2\x80\xA8'>" + run +
            "\xC2\x85" + run + "\xE2\x80\xA8" + run + "\xC2\xA0" + run + "</r>",
        "<?xml version='1.1'?><r>" + run + "\xC2\x80" + run + "</r>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><r a='" + run + "\xE9" + run + "'>" + run +
            "\xE9\xFF" + run + "<!--\xE9" + run + "--></r>",
        "<!DOCTYPE r [<!ENTITY e '" + run + "\xC3\xA9&#10;" + run + "'>]><r a='&e;'>&e;" + run +
            "</r>",
        "<r>\n" + run + "\n" + run + "\xED\xA0\x80" + run + "</r>",
        "<r>\n" + run + "\n" + run + "\xEF\xBF\xBE" + run + "</r>",
        "<r>\n" + run + "\n" + run + "\xC3" + run + "</r>",
        "<r>\n" + run + "\x01" + run + "</r>",
        "<r a='" + run + "\n" + run + "<'/>",
        "<r>" + run + "]]>" + run + "</r>",
        "<r><!--" + run + "--" + run + "--></r>",
        "<r><!--" + run + "\n\n" + run + "\xF4\x90\x80\x80--></r>",
    };
    for (const std::string& doc : docs) {
        ASSERT_TRUE(xml::setScanPath(xml::ScanPath::Portable));
        const std::string want = traceInPieces(doc, 0);
        for (xml::ScanPath path : availablePaths()) {
            ASSERT_TRUE(xml::setScanPath(path));
            for (size_t piece : {size_t(0), size_t(1), size_t(3), size_t(7)})
                EXPECT_EQ(traceInPieces(doc, piece), want)
                    << xml::scannerFor(path)->label << " in pieces of " << piece << ": " << doc;
        }
    }
}

namespace {

// Events with the position after each (texts merged, their positions left
// out: pieces may cut them elsewhere), then the code and position of the end.
std::string tracePositions(const std::string& doc, size_t piece, int mode) {
    auto parser = xml::XMLPullParser::create(mode);
    size_t fed = piece ? std::min(piece, doc.size()) : doc.size();
    size_t start = 0;
    parser->setInput(doc.data(), fed, fed == doc.size());
    std::string out, text;
    for (;;) {
        int code = parser->next();
        if (code == xml::kXmlNeedMore) {
            start += parser->consumed();
            fed = std::min(fed + piece, doc.size());
            parser->appendInput(doc.data() + start, fed - start, fed == doc.size());
            continue;
        }
        const std::string at =
            " @" + std::to_string(parser->line()) + ":" + std::to_string(parser->column());
        if (code != 0)
            return out + "|error " + std::to_string(code) + at;
        const xml::XmlEvent& e = parser->currentEvent();
        if (e.kind == xml::kEventCharacters) {
            text.append(e.text, e.textLength);
            continue;
        }
        if (!text.empty())
            out += "|T(" + text + ")";
        text.clear();
        out += "|" + xmltest::eventText(e) + at;
        if (e.kind == xml::kEventEndDocument)
            return out;
    }
}

// A document of nested elements as the device lists hold them, with the
// shapes around the quick readers' limits: names of 1 to 18 bytes, names
// with a prefix (bound, unbound, reserved), attributes, namespace
// declarations on inner elements, white space and line ends of every kind,
// character and entity references good and bad, runs of text with non-ASCII
// characters (XML 1.0 and 1.1), and now and then a fault.
std::string generatedDocument(std::mt19937& rng) {
    static const char* const kNames[] = {"a",
                                         "B",
                                         "x1",
                                         "x-y",
                                         "x.y",
                                         "_u",
                                         "device",
                                         "supported",
                                         "abcdefghijklmn",
                                         "ABCDEFGHIJKLMNO",
                                         "abcdefghijklmnop",
                                         "abcdefghijklmnopq",
                                         "p:note",
                                         "p:a",
                                         "xml:x",
                                         "p:abcdefghijklm",
                                         "p:abcdefghijklmnop",
                                         "Z9_-.z"};
    static const std::string kRun = "Phone \xC3\xA9 \xE2\x80\x93 connects over USB and is shown";
    static const std::string kTexts[] = {"",
                                         "\n\t\t",
                                         "\r\n\t",
                                         "\r",
                                         "\n",
                                         " ",
                                         "SM-A123B",
                                         "true",
                                         "caf\xC3\xA9",
                                         "a&amp;b",
                                         "&#x41;&#169;&#x2122;&#65;",
                                         "&lt;&gt;&apos;&quot;",
                                         "x]]y",
                                         "\t\n \n\t",
                                         "0fff",
                                         "a\r\n\r\nb",
                                         kRun,
                                         kRun + "\n" + kRun + "\n\t",
                                         kRun + "\xC2\x85" + kRun,
                                         kRun + "\xE2\x80\xA8\r" + kRun,
                                         "\n" + kRun + kRun + kRun};
    static const char* const kFaults[] = {
        "\x01",       "]]>",           "<1a>", "\xC3",       "</zz>",       "&undeclared;",
        "<a b='<'/>", "\xEF\xBF\xBE",  "&#0;", "&#x110000;", "&#12345678;", "&#X41;",
        "&lta;",      "&#x100000041;", "&#x;", "<q:x>",      "<xmlns:x>",   "\xC2\x80"};
    std::string doc = rng() % 3 == 0   ? "<?xml version=\"1.1\"?>\n"
                      : rng() % 2 == 0 ? "<?xml version=\"1.0\"?>\n"
                                       : "";
    doc += "<root xmlns=\"urn:a\" xmlns:p=\"urn:p\">";
    std::vector<std::string> open;
    size_t elements = 20 + rng() % 40;
    bool faulty = rng() % 4 == 0;
    size_t faultAt = faulty ? rng() % elements : SIZE_MAX;
    for (size_t i = 0; i < elements; ++i) {
        doc += kTexts[rng() % std::size(kTexts)];
        if (i == faultAt)
            doc += kFaults[rng() % std::size(kFaults)];
        unsigned what = rng() % 10;
        if (what < 4 || open.empty()) {
            std::string name = kNames[rng() % std::size(kNames)];
            doc += "<" + name;
            switch (rng() % 8) {
            case 0:
                doc += " k=\"v\"";
                break;
            case 1:
                doc += " xmlns=\"urn:b\"";
                break;
            case 2:
                doc += "\t";
                break;
            case 3:
                doc += "/";
                break;
            default:
                break;
            }
            doc += ">";
            if (doc[doc.size() - 2] != '/')
                open.push_back(name);
        } else {
            static const char* const kEndSpace[] = {"", "", "", " ", "\n"};
            doc += "</" + open.back() + kEndSpace[rng() % std::size(kEndSpace)] + ">";
            open.pop_back();
        }
    }
    while (!open.empty()) {
        doc += "\n</" + open.back() + ">";
        open.pop_back();
    }
    return doc + "</root>\n";
}

} // namespace

// The quick readers of content (sixteen bytes at a time where at least 48
// are at hand, else a byte at a time) give the events, positions and errors
// of the general steps: the vector paths against the portable one, the
// document whole and in pieces.
TEST(XmlByteScan, ContentReadersAgreeOnGeneratedDocuments) {
    RestorePath restore;
    std::mt19937 rng(30);
    for (int round = 0; round < 150; ++round) {
        const std::string doc = generatedDocument(rng);
        // Namespace mode mostly; plain mode, where a prefix is part of the name, now and then.
        const int mode = round % 5 == 4 ? 0 : 1;
        ASSERT_TRUE(xml::setScanPath(xml::ScanPath::Portable));
        const std::string want = tracePositions(doc, 0, mode);
        ASSERT_EQ(tracePositions(doc, 7, mode), want) << "portable in pieces: " << doc;
        for (xml::ScanPath path : availablePaths()) {
            ASSERT_TRUE(xml::setScanPath(path));
            for (size_t piece : {size_t(0), size_t(3), size_t(64)})
                ASSERT_EQ(tracePositions(doc, piece, mode), want)
                    << xml::scannerFor(path)->label << " in pieces of " << piece << ": " << doc;
        }
    }
}
