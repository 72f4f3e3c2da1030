/*
 * Checks the pull parser's events and error codes on documents given whole, through parseAll,
 * which returns a code and a trace string, and errorOf, which returns only the code. In the traces
 * seen here W, T, E, #, x, C, P and D mark white space, text, predefined entity, decimal and hex
 * character reference, comment, processing instruction and CDATA; "<!" opens an empty element, and
 * a name in a namespace is preceded by its URI in braces. The tests cover plain content,
 * references, namespace scoping (including reuse of one parser), attribute normalisation, internal
 * entities, a list of error codes, and special characters placed at every offset of long text and
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestUtil.h"
#include "xml/Codec.h"
#include "xml/XMLPullParser.h"

using xmltest::errorOf;
using xmltest::parseAll;

TEST(XmlPullParser, DeliversEventsOfASimpleDocument) {
    // The XML declaration gives no event, while white space outside the root does.
    auto t = parseAll("<?xml version=\"1.0\"?>\n<a x='1' y=\"2\"><b/>hi<!--c--><?pi data?></a>\n");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[W(\n)<a x=1 y=2><!b>T(hi)C(c)P(pi|data)</a>W(\n)]");
}

TEST(XmlPullParser, ReferencesGiveTheirOwnEvents) {
    // Each reference is an event of its own, carrying the character it stands for in UTF-8.
    auto t = parseAll("<a>&amp;&apos;&gt;&lt;&quot;&#65;&#x41;&#x20AC;</a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[<a>E(&)E(')E(>)E(<)E(\")#(A)x(A)x(\xE2\x82\xAC)</a>]");
}

TEST(XmlPullParser, CDataAndCommentsKeepTheirText) {
    // CDATA content is kept raw, entity text included, and ends at the last "]]>", so the two
    // brackets before it belong to the content.
    auto t = parseAll("<a><![CDATA[<x>&amp;]]]]><!-- - --></a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[<a>D(<x>&amp;]])C( - )</a>]");
}

TEST(XmlPullParser, NamespacesAreResolved) {
    // xmlns attributes are put in the xmlns namespace and xml:lang in the XML namespace; the
    // unprefixed element b takes the default namespace while the unprefixed attribute y takes
    // none.
    auto t = parseAll("<p:a xmlns:p='urn:p' xmlns='urn:d' p:x='1' y='2'><b xml:lang='en'/></p:a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events,
              "[<{urn:p}p:a {http://www.w3.org/2000/xmlns/}xmlns:p=urn:p "
              "{http://www.w3.org/2000/xmlns/}xmlns=urn:d {urn:p}p:x=1 y=2>"
              "<!{urn:d}b {http://www.w3.org/XML/1998/namespace}xml:lang=en></{urn:p}p:a>]");
}

// A prefix bound again inside an element resolves to the nearest binding,
// before, inside and after that element, and one unbound there (XML 1.1) is
// unbound: no earlier lookup stands in for a later one.
TEST(XmlPullParser, APrefixBoundAgainResolvesToTheNearestBinding) {
    const std::string pad(60, 'x');
    auto t =
        parseAll("<r xmlns:p='urn:one'><p:a>" + pad + "</p:a><x xmlns:p='urn:two'><p:c p:k='1'>" +
                 pad + "</p:c><p:d>" + pad + "</p:d></x><p:e>" + pad + "</p:e></r>");
    EXPECT_EQ(t.code, 0);
    const std::string text = "T(" + pad + ")";
    EXPECT_EQ(t.events, "[<r {http://www.w3.org/2000/xmlns/}xmlns:p=urn:one><{urn:one}p:a>" + text +
                            "</{urn:one}p:a><x {http://www.w3.org/2000/xmlns/}xmlns:p=urn:two>"
                            "<{urn:two}p:c {urn:two}p:k=1>" +
                            text + "</{urn:two}p:c><{urn:two}p:d>" + text +
                            "</{urn:two}p:d></x><{urn:one}p:e>" + text + "</{urn:one}p:e></r>]");
    // Under version 1.1 xmlns:p='' unbinds p, so p:f inside y must fail; under 1.0 the same
    // declaration is kXmlReservedNamespace, as the error list below shows.
    EXPECT_EQ(xmltest::errorOf("<?xml version='1.1'?><r xmlns:p='urn:one'><p:a>" + pad +
                               "</p:a><y xmlns:p=''><p:f>" + pad + "</p:f></y></r>"),
              xml::kXmlUnboundPrefix);
    // Nor does a lookup of the document a parser read before.
    auto parser = xml::XMLPullParser::create(1);
    // One parser is reused: setInput starts each document on the same object.
    auto codeOf = [&parser](const std::string& doc) {
        parser->setInput(doc.data(), doc.size(), true);
        int code;
        while ((code = parser->next()) == 0 &&
               parser->currentEvent().kind != xml::kEventEndDocument) {
        }
        return code;
    };
    // The first document never closes r, so it ends with kXmlUnexpectedEnd while p is still bound;
    // the second must then find p unbound.
    EXPECT_EQ(codeOf("<r xmlns:p='urn:one'><p:a>" + pad + "</p:a>"), xml::kXmlUnexpectedEnd);
    EXPECT_EQ(codeOf("<p:a>" + pad + "</p:a>"), xml::kXmlUnboundPrefix);
}

TEST(XmlPullParser, AttributeWhiteSpaceIsNormalisedInNamespaceMode) {
    // By default a tab in a value becomes a space and "\r\n" becomes two spaces; with 0 as the
    // second argument the tab is kept.
    EXPECT_EQ(parseAll("<a x='1\t2\r\n3'/>").events, "[<!a x=1 2  3>]");
    EXPECT_EQ(parseAll("<a x='1\t2'/>", 0).events, "[<!a x=1\t2>]");
    // A tab written as a character reference stays a tab.
    EXPECT_EQ(parseAll("<a x='a&amp;b&#9;c'/>").events, "[<!a x=a&b\tc>]");
}

TEST(XmlPullParser, InternalEntitiesAreExpanded) {
    // Markup in a replacement text becomes events, and &f; inside it is expanded in turn.
    auto t = parseAll("<!DOCTYPE a [<!ENTITY e 'x<b>&f;</b>y'><!ENTITY f 'F'>]><a>&e;</a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[!DOCTYPE(a)<a>T(x)<b>T(F)</b>T(y)</a>]");
    // The character reference in the literal is replaced when the entity is declared, which leaves
    // a second reference that is replaced when &e; is used in the value, giving v<w.
    auto u = parseAll("<!DOCTYPE a [<!ENTITY e 'v&#38;#60;w'>]><a x='&e;'/>");
    EXPECT_EQ(u.code, 0);
    EXPECT_EQ(u.events, "[!DOCTYPE(a)<!a x=v<w>]");
}

struct ErrorCase {
    // Printed with a failing case.
    const char* name;
    std::string doc;
    int code;
};

TEST(XmlPullParser, ListedErrorCodes) {
    // p and q are both bound to 'u', so p:x and q:x have the same expanded name and count as a
    // repeated attribute.
    const std::vector<ErrorCase> cases = {
        {"text before root", "x<a/>", xml::kXmlJunkOutsideRoot},
        {"text after root", "<a/>x", xml::kXmlJunkOutsideRoot},
        {"bad char", "<a>\x01</a>", xml::kXmlBadChar},
        {"bad utf8", "<a>\xC3\x28</a>", xml::kXmlBadEncoding},
        {"declared utf16 on utf8", "<?xml version='1.0' encoding='UTF-16'?><a/>",
         xml::kXmlBadEncoding},
        {"ucs4 2143", std::string("\x00\x00\xFF\xFE", 4), xml::kXmlUnsupportedEncoding},
        {"undeclared entity", "<a>&nope;</a>", xml::kXmlUndeclaredEntity},
        {"unparsed entity",
         "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'x' NDATA n>]><a>&e;</a>",
         xml::kXmlUnparsedEntity},
        {"external in attribute", "<!DOCTYPE a [<!ENTITY e SYSTEM 'x'>]><a x='&e;'/>",
         xml::kXmlExternalEntityInAttribute},
        {"char ref 0", "<a>&#0;</a>", xml::kXmlBadCharRef},
        {"tag mismatch", "<a></b>", xml::kXmlTagMismatch},
        {"unbound prefix", "<p:a/>", xml::kXmlUnboundPrefix},
        {"repeated attribute", "<a x='1' x='2'/>", xml::kXmlDuplicateAttribute},
        {"repeated namespaced attribute", "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>",
         xml::kXmlDuplicateAttribute},
        {"xml bound elsewhere", "<a xmlns:xml='urn:x'/>", xml::kXmlReservedNamespace},
        {"xmlns declared", "<a xmlns:xmlns='urn:x'/>", xml::kXmlReservedNamespace},
        {"empty prefixed declaration", "<a xmlns:p=''/>", xml::kXmlReservedNamespace},
        {"bad xml:space", "<a xml:space='keep'/>", xml::kXmlBadXmlSpace},
        {"version conflict", "<a><?xml version='1.1'?></a>", xml::kXmlConflictingVersion},
    };
    // Each document must fail with exactly its listed code.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.doc), c.code) << c.name;
}

// Text and attribute values are scanned in blocks of bytes; a character that
// needs attention is found wherever it falls in or across a block.
TEST(XmlPullParser, SpecialCharactersAtEveryPositionOfLongTextAndValues) {
    // Offsets 0 to 40 put each insert at every position of this 48-character text.
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";
    struct Insert {
        const char* what;
        int code;             // expected error, or 0
        const char* textSeen; // what the inserted part reads as (when code is 0)
    };
    const Insert inText[] = {
        {"\x01", xml::kXmlBadChar, nullptr},
        {"\x7F", 0, "\x7F"},
        {"]]>", xml::kXmlCdataEndInText, nullptr},
        {"]]", 0, "]]"},
        {"\xC3\xA9", 0, "\xC3\xA9"},
        {"\xC3", xml::kXmlBadEncoding, nullptr},
        {"\t", 0, "\t"},
        {"&amp;", 0, "&"},
        {"\r\n", 0, "\r\n"},
        {"\xEF\xBF\xBE", xml::kXmlBadChar, nullptr},
    };
    // An error case must fail with its code at every position; a good one must read as the filler
    // with the insert's text in place.
    for (size_t at = 0; at <= 40; ++at) {
        for (const Insert& c : inText) {
            std::string text = filler.substr(0, at) + c.what + filler.substr(at);
            auto t = xmltest::parseAll("<a>" + text + "</a>");
            EXPECT_EQ(t.code, c.code) << at << " " << c.what;
            if (c.code == 0) {
                std::string merged;
                // Text, predefined entity and character events joined.
                for (size_t i = 0; i < t.events.size(); ++i)
                    if (t.events.compare(i, 2, "T(") == 0 || t.events.compare(i, 2, "E(") == 0) {
                        size_t close = t.events.find(')', i + 2);
                        merged += t.events.substr(i + 2, close - i - 2);
                        i = close;
                    }
                EXPECT_EQ(merged, filler.substr(0, at) + c.textSeen + filler.substr(at))
                    << at << " " << c.what;
            }
        }
    }
    // In a value a tab reads as a space and "\r\n" as two spaces, a double quote is plain data
    // inside single quotes, and a raw '<' is an error.
    const Insert inValue[] = {
        {"\x01", xml::kXmlBadChar, nullptr},
        {"<", xml::kXmlLtInAttribute, nullptr},
        {"\t", 0, " "},
        {"\"", 0, "\""},
        {"&lt;", 0, "<"},
        {"\xC3\xA9", 0, "\xC3\xA9"},
        {"\r\n", 0, "  "},
    };
    for (size_t at = 0; at <= 40; ++at) {
        for (const Insert& c : inValue) {
            std::string value = filler.substr(0, at) + c.what + filler.substr(at);
            auto t = xmltest::parseAll("<a v='" + value + "'/>");
            EXPECT_EQ(t.code, c.code) << at << " " << c.what;
            if (c.code == 0) {
                EXPECT_EQ(t.events,
                          "[<!a v=" + filler.substr(0, at) + c.textSeen + filler.substr(at) + ">]")
                    << at << " " << c.what;
            }
        }
    }
}
