#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestUtil.h"
#include "xml/Codec.h"
#include "xml/XMLPullParser.h"

using xmltest::errorOf;
using xmltest::parseAll;

TEST(XmlPullParser, DeliversEventsOfASimpleDocument) {
    auto t = parseAll("<?xml version=\"1.0\"?>\n<a x='1' y=\"2\"><b/>hi<!--c--><?pi data?></a>\n");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[W(\n)<a x=1 y=2><!b>T(hi)C(c)P(pi|data)</a>W(\n)]");
}

TEST(XmlPullParser, ReferencesGiveTheirOwnEvents) {
    auto t = parseAll("<a>&amp;&apos;&gt;&lt;&quot;&#65;&#x41;&#x20AC;</a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[<a>E(&)E(')E(>)E(<)E(\")#(A)x(A)x(\xE2\x82\xAC)</a>]");
}

TEST(XmlPullParser, CDataAndCommentsKeepTheirText) {
    auto t = parseAll("<a><![CDATA[<x>&amp;]]]]><!-- - --></a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[<a>D(<x>&amp;]])C( - )</a>]");
}

TEST(XmlPullParser, NamespacesAreResolved) {
    auto t = parseAll("<p:a xmlns:p='urn:p' xmlns='urn:d' p:x='1' y='2'><b xml:lang='en'/></p:a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events,
              "[<{urn:p}p:a {http://www.w3.org/2000/xmlns/}xmlns:p=urn:p "
              "{http://www.w3.org/2000/xmlns/}xmlns=urn:d {urn:p}p:x=1 y=2>"
              "<!{urn:d}b {http://www.w3.org/XML/1998/namespace}xml:lang=en></{urn:p}p:a>]");
}

TEST(XmlPullParser, AttributeWhiteSpaceIsNormalisedInNamespaceMode) {
    EXPECT_EQ(parseAll("<a x='1\t2\r\n3'/>").events, "[<!a x=1 2  3>]");
    EXPECT_EQ(parseAll("<a x='1\t2'/>", 0).events, "[<!a x=1\t2>]");
    EXPECT_EQ(parseAll("<a x='a&amp;b&#9;c'/>").events, "[<!a x=a&b\tc>]");
}

TEST(XmlPullParser, InternalEntitiesAreExpanded) {
    auto t = parseAll("<!DOCTYPE a [<!ENTITY e 'x<b>&f;</b>y'><!ENTITY f 'F'>]><a>&e;</a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[!DOCTYPE(a)<a>T(x)<b>T(F)</b>T(y)</a>]");
    auto u = parseAll("<!DOCTYPE a [<!ENTITY e 'v&#38;#60;w'>]><a x='&e;'/>");
    EXPECT_EQ(u.code, 0);
    EXPECT_EQ(u.events, "[!DOCTYPE(a)<!a x=v<w>]");
}

struct ErrorCase {
    const char* name;
    std::string doc;
    int code;
};

TEST(XmlPullParser, ListedErrorCodes) {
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
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.doc), c.code) << c.name;
}
