/*
 * Tables of documents and the error codes errorOf must return, plus traces that check the events,
 * line numbers and limits behind some of them. Each case runs through XmlTestUtil's parseAll with
 * mode 1 and the default limits unless it passes its own. The tables cover the XML declaration,
 * comments, processing instructions, CDATA, references, namespaces, DTD declarations and parameter
 * entities, XML 1.1 line ends and restricted characters, and byte-order marks. The later tests
 * look at attribute normalisation and defaults, version-dependent name rules, error positions and
 * entity expansion limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestUtil.h"

using xmltest::errorOf;
using xmltest::parseAll;

namespace {
// One table row: the document and the code it must produce.
struct Case {
    const char* doc;
    int code; // 0: well formed; -2: any error
};

// A row with -2 accepts any nonzero code; any other row needs the exact code. The document is
// printed when a row fails.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        int code = errorOf(c.doc);
        if (c.code == -2)
            EXPECT_NE(code, 0) << c.doc;
        else
            EXPECT_EQ(code, c.code) << c.doc;
    }
}
} // namespace

// Every row must parse to the end. They show that an undeclared entity is allowed once a DTD is
// external or has an unread parameter entity, that "]]" without ">" is plain text, and that
// "&#x10FFFF;" is the highest reference accepted.
TEST(XmlWellFormedness, WellFormedDocuments) {
    // XML 1.1 rows show NEL, LINE SEPARATOR and CR NEL acting as white space in markup, "&#x1;",
    // and undeclaring a prefix with xmlns:p=''. Rows with DTD-declared xmlns attributes show them
    // binding prefixes. A namespace name of ' urn:x ' differs from 'urn:x', so b:z and c:z do not
    // clash.
    check({
        {"<a/>", 0},
        {"<a></a>", 0},
        {"<a ></a >", 0},
        {"<?xml version='1.0'?><a/>", 0},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><a/>", 0},
        {"<?xml version = '1.0' ?><a/>", 0},
        {"<?xml-stylesheet href='x'?><a/>", 0},
        {"<!-- c --><?pi?><a/><!-- d --><?pi x?>\n", 0},
        {"<!DOCTYPE a><a/>", 0},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><a>&ext;</a>", 0},
        {"<!DOCTYPE a PUBLIC '-//A//B' \"a.dtd\"><a/>", 0},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)*><!ELEMENT b EMPTY><!ELEMENT c ANY>"
         "<!ELEMENT d ((a,b)|(c?,d+))*><!ATTLIST a x CDATA #IMPLIED y ID #REQUIRED "
         "z (p|q) 'p' w NOTATION (n) #FIXED 'n'><!NOTATION n PUBLIC 'n'>"
         "<!ENTITY % p 'x'><!ENTITY e SYSTEM 'e' NDATA n>]><a y='1'/>",
         0},
        {"<!DOCTYPE a [%p;]><a>&undeclared;</a>", 0},
        {"<a>]</a>", 0},
        {"<a>]]</a>", 0},
        {"<a>]] ></a>", 0},
        {"<a><![CDATA[]]]></a>", 0},
        {"<a>&#x10FFFF;&#1114111;&#xD7FF;</a>", 0},
        {"<a b='&lt;&#60;'/>", 0},
        {"<a b=\"'\" c='\"'/>", 0},
        {"<a:b xmlns:a='u'><c xmlns='v' xmlns:a='w'/></a:b>", 0},
        {"<a xml:lang='en' xml:space='default'/>", 0},
        {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", 0},
        {"<a xmlns=''/>", 0},
        {"<\xC3\xA9l\xC3\xA9ment/>", 0},
        {"<a>\xEF\xBF\xBD</a>", 0},
        {"<?xml version='1.1'?><a>\xC2\x85&#x1;</a>", 0},
        {"<?xml version='1.1'?><a xmlns:p='u'><b xmlns:p=''/></a>", 0},
        {"<a>\r\n</a>\r\n", 0},
        // XML 1.1 line ends (NEL, LINE SEPARATOR, CR NEL) are white space in markup.
        {"<?xml version='1.1'?>\xC2\x85<a\xC2\x85"
         "b='1'\xE2\x80\xA8/>\r\xC2\x85",
         0},
        {"<?xml version='1.1'?><a></a\xC2\x85>", 0},
        {"<?xml version='1.1'?><!DOCTYPE\xE2\x80\xA8"
         "a\xC2\x85[]><a/>",
         0},
        // Declared namespace attributes take part in namespace processing.
        {"<!DOCTYPE a [<!ATTLIST a xmlns:p CDATA #FIXED 'urn:p'>]><a><p:b/></a>", 0},
        {"<!DOCTYPE p:a [<!ATTLIST p:a xmlns:p CDATA 'urn:p'>]><p:a/>", 0},
        {"<a xmlns:b=' urn:x ' xmlns:c='urn:x' b:z='1' c:z='2'/>", 0},
        // In XML 1.1 a character reference may put a restricted character into
        // an internal entity expanded in content.
        {"<?xml version='1.1'?><!DOCTYPE a [<!ENTITY e 'x&#x1;&#x7F;'>]><a>&e;</a>", 0},
    });
}

// Every row must fail with the given code, or with any code for -2.
TEST(XmlWellFormedness, MalformedDocuments) {
    // A white-space-only document ends unexpectedly like an empty one, and a declaration after
    // even one space is a bad declaration. A second root or a DOCTYPE after the root is misplaced
    // markup. A prefix bound only on an earlier sibling is unbound. Recursive or unbalanced
    // entities fail even when only referenced from an attribute. The last rows show a written 0x01
    // still failing in XML 1.1 right after an entity that produced one through a reference.
    check({
        {"", xml::kXmlUnexpectedEnd},
        {"   ", xml::kXmlUnexpectedEnd},
        {"<a>", xml::kXmlUnexpectedEnd},
        {"<a", xml::kXmlUnexpectedEnd},
        {"<a/><b/>", xml::kXmlMisplacedMarkup},
        {"<a/><!DOCTYPE a>", xml::kXmlMisplacedMarkup},
        {"<!DOCTYPE a><!DOCTYPE a><a/>", xml::kXmlMisplacedMarkup},
        {"<a><!DOCTYPE a></a>", xml::kXmlMisplacedMarkup},
        {" <?xml version='1.0'?><a/>", xml::kXmlBadDeclaration},
        {"<?xml version='1.0' ?><?xml version='1.0'?><a/>", xml::kXmlBadDeclaration},
        {"<?xml encoding='UTF-8'?><a/>", xml::kXmlBadDeclaration},
        {"<?xml version='1.0' standalone='maybe'?><a/>", xml::kXmlBadDeclaration},
        {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", xml::kXmlBadDeclaration},
        {"<?xml version='1.0'encoding='UTF-8'?><a/>", xml::kXmlBadDeclaration},
        {"<?xml version='2.0'?><a/>", xml::kXmlBadDeclaration},
        {"<?XML version='1.0'?><a/>", xml::kXmlBadDeclaration},
        {"<a><?xml-x?><?XmL x?></a>", xml::kXmlBadDeclaration},
        {"<a><?pi?x?></a>", -2},
        {"<a><?p:i?></a>", xml::kXmlBadName},
        {"<a><!-- a -- b --></a>", xml::kXmlSyntax},
        {"<a><!-- a ---></a>", xml::kXmlSyntax},
        {"<a><!- a --></a>", xml::kXmlSyntax},
        {"<a><![CDATA[x]></a>", xml::kXmlUnexpectedEnd},
        {"<a><![cdata[x]]></a>", xml::kXmlSyntax},
        {"<a>]]></a>", xml::kXmlCdataEndInText},
        {"<a b='<'/>", xml::kXmlLtInAttribute},
        {"<a b=c/>", xml::kXmlSyntax},
        {"<a b/>", xml::kXmlSyntax},
        {"<a b='1'c='2'/>", xml::kXmlSyntax},
        {"<a b='1' b='1'/>", xml::kXmlDuplicateAttribute},
        {"<a xmlns='u' xmlns='u'/>", xml::kXmlDuplicateAttribute},
        {"<a xmlns:p='u' xmlns:p='u'/>", xml::kXmlDuplicateAttribute},
        {"< a/>", xml::kXmlBadName},
        {"<1a/>", xml::kXmlBadName},
        {"<a:b:c xmlns:a='u'/>", xml::kXmlBadName},
        {"<:a/>", xml::kXmlBadName},
        {"<a:/>", xml::kXmlBadName},
        {"<xmlns:a/>", xml::kXmlReservedNamespace},
        {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>", xml::kXmlReservedNamespace},
        {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", xml::kXmlReservedNamespace},
        {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", xml::kXmlReservedNamespace},
        {"<a p:b='1'/>", xml::kXmlUnboundPrefix},
        {"<a xmlns:p='u'/><p:b/>", xml::kXmlMisplacedMarkup},
        {"<a xmlns:p='u'></a><p:b/>", xml::kXmlMisplacedMarkup},
        {"<a><b xmlns:p='u'/><p:c/></a>", xml::kXmlUnboundPrefix},
        {"<?xml version='1.1'?><a xmlns:p='u'><b xmlns:p=''><p:c/></b></a>",
         xml::kXmlUnboundPrefix},
        {"<a></a >x", xml::kXmlJunkOutsideRoot},
        {"<a>&</a>", xml::kXmlBadName},
        {"<a>&amp</a>", xml::kXmlSyntax},
        {"<a>&#;</a>", xml::kXmlSyntax},
        {"<a>&#x;</a>", xml::kXmlSyntax},
        {"<a>&#12a;</a>", xml::kXmlSyntax},
        {"<a>&#xD800;</a>", xml::kXmlBadCharRef},
        {"<a>&#xFFFE;</a>", xml::kXmlBadCharRef},
        {"<a>&#x110000;</a>", xml::kXmlBadCharRef},
        {"<a>&#99999999999999999999;</a>", xml::kXmlBadCharRef},
        {"<a>&#1;</a>", xml::kXmlBadCharRef},
        {"<?xml version='1.1'?><a>\x01</a>", xml::kXmlBadChar},
        {"<?xml version='1.1'?><a>\xC2\x80</a>", xml::kXmlBadChar},
        {"<a>\xEF\xBF\xBE</a>", xml::kXmlBadChar},
        {"<a>\x0C</a>", xml::kXmlBadChar},
        {"<a b='\x01'/>", xml::kXmlBadChar},
        {"<a><!-- \x01 --></a>", xml::kXmlBadChar},
        {"<\xC4\xB2/>", xml::kXmlBadName},
        {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</b></a>", xml::kXmlUnbalancedEntity},
        {"<!DOCTYPE a [<!ENTITY e '</a><a>'>]><a>&e;</a>", xml::kXmlUnbalancedEntity},
        {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", xml::kXmlRecursiveEntity},
        {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'>]><a b='&e;'/>", xml::kXmlRecursiveEntity},
        {"<!DOCTYPE a [<!ENTITY e '<'>]><a b='&e;'/>", xml::kXmlLtInAttribute},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e</a>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ENTITY e '%p;'>]><a/>", xml::kXmlPEInMarkup},
        {"<!DOCTYPE a [<!ENTITY e '&#0;'>]><a/>", xml::kXmlBadCharRef},
        {"<!DOCTYPE a [<!ELEMENT a %p;>]><a/>", xml::kXmlPEInMarkup},
        {"<!DOCTYPE a [<!ELEMENT a (b,c|d)>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ELEMENT a>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ATTLIST a b CDATA>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ATTLIST a b CDATA '<'>]><a/>", xml::kXmlLtInAttribute},
        {"<!DOCTYPE a [<!ENTITY x '<b/>'><!ATTLIST a b CDATA '&x;'>]><a/>", xml::kXmlLtInAttribute},
        {"<!DOCTYPE a [<!ATTLIST a b BOGUS #IMPLIED>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ENTITY % e SYSTEM 'x' NDATA n>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ENTITY e PUBLIC 'a\x01'>]><a/>", xml::kXmlBadChar},
        {"<!DOCTYPE a [<!ENTITY e PUBLIC '{' 'x'>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!NOTATION n>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!BOGUS>]><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<?xml version='1.0'?>]><a/>", xml::kXmlBadDeclaration},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]", xml::kXmlUnexpectedEnd},
        {"<!DOCTYPE a SYSTEM><a/>", xml::kXmlSyntax},
        {"<!DOCTYPEa><a/>", xml::kXmlSyntax},
        {"<!DOCTYPE a [<!ENTITY a:b 'x'>]><a/>", xml::kXmlBadName},
        // NEL and LINE SEPARATOR are white space only in XML 1.1, and never
        // inside the XML declaration (read before the version is known).
        {"<a\xC2\x85"
         "b='1'/>",
         xml::kXmlSyntax},
        {"<?xml version='1.0'?><a></a\xE2\x80\xA8>", xml::kXmlSyntax},
        {"<?xml version='1.1'\xC2\x85?><a/>", xml::kXmlBadDeclaration},
        // A byte-order mark fixes the encoding; a declaration may not contradict it.
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>", xml::kXmlBadEncoding},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1252'?><a/>", xml::kXmlBadEncoding},
        // A tokenized type normalises a namespace name, which then clashes.
        {"<!DOCTYPE a [<!ATTLIST a xmlns:b NMTOKEN #IMPLIED>]>"
         "<a xmlns:b=' urn:x ' xmlns:c='urn:x' b:z='1' c:z='2'/>",
         xml::kXmlDuplicateAttribute},
        // Supplied defaults are checked like written attributes.
        {"<!DOCTYPE a [<!ATTLIST a xml:space CDATA 'wide'>]><a/>", xml::kXmlBadXmlSpace},
        {"<!DOCTYPE a [<!ATTLIST a xmlns:p CDATA 'urn:p'>]><a/><p:b/>", xml::kXmlMisplacedMarkup},
        {"<!DOCTYPE a [<!ATTLIST b xmlns:p CDATA 'urn:p'>]><a><p:b/></a>", xml::kXmlUnboundPrefix},
        // Restricted characters stay forbidden written directly, also next to
        // an entity that held one through a reference.
        {"<?xml version='1.1'?><!DOCTYPE a [<!ENTITY e '&#x1;'>]><a>&e;\x01</a>", xml::kXmlBadChar},
        {"<?xml version='1.1'?><!DOCTYPE a [<!ENTITY e '\x01'>]><a>&e;</a>", xml::kXmlBadChar},
        {"<!DOCTYPE a [<!ENTITY e '&#x1;'>]><a>&e;</a>", xml::kXmlBadCharRef},
    });
}

TEST(XmlWellFormedness, InternalParameterEntitiesAreReadAsDeclarations) {
    // Char ref 38 is "&", so %p; declares e with the value "E&amp;". Expanding &e; in content then
    // gives text "E" and a separate predefined-entity event for "&", as the expected trace shows.
    auto t = parseAll("<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"E&#38;amp;\"><!-- c -->'> %p; ]>"
                      "<a>&e;</a>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[!DOCTYPE(a)<a>T(E)E(&)</a>]");
    // A parameter entity holding only the start of a declaration cannot be closed outside it.
    EXPECT_EQ(errorOf("<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a'> %p; >]><a/>"),
              xml::kXmlUnbalancedEntity);
    // A parameter entity whose text is not a declaration is a syntax error.
    EXPECT_EQ(errorOf("<!DOCTYPE a [<!ENTITY % p 'junk'> %p; ]><a/>"), xml::kXmlSyntax);
    // After an unread (external) parameter entity, later declarations are not
    // processed, and undeclared references are no error.
    auto u = parseAll("<!DOCTYPE a [<!ENTITY % x SYSTEM 'x.ent'> %x; <!ENTITY e 'E'>]><a>&e;</a>");
    EXPECT_EQ(u.code, 0);
    EXPECT_EQ(u.events, "[!DOCTYPE(a)<a></a>]");
}

TEST(XmlWellFormedness, AttributeDeclarationsNormaliseAndSupplyDefaults) {
    const std::string subset =
        "<!DOCTYPE a [<!ENTITY e 'E'>"
        "<!ATTLIST a t NMTOKENS #IMPLIED c CDATA #IMPLIED d CDATA 'x&e;&lt;' "
        "k (p|q) ' q ' r ID #REQUIRED>"
        "<!ATTLIST a d CDATA 'second' n CDATA 'n'>]>";
    // Written attributes come first, then defaults in declaration order. NMTOKENS t collapses "  x
    // \t y  " to "x y", while CDATA c keeps " x  y ". Default d expands to "xE<", and the
    // enumerated default ' q ' becomes "q". The second ATTLIST does not replace d, and the missing
    // #REQUIRED r raises no error.
    auto t = parseAll(subset + "<a t='  x \t y  ' c=' x  y ' n='given'/>");
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.events, "[!DOCTYPE(a)<!a t=x y c= x  y  n=given d=xE< k=q>]");
    // Namespace declarations supplied by default bind like written ones.
    auto ns = parseAll("<!DOCTYPE a [<!ATTLIST a xmlns:p CDATA #FIXED 'urn:p'>]><a><p:b/></a>");
    // The supplied xmlns:p is reported in the xmlns namespace, and it binds the empty p:b to
    // urn:p.
    EXPECT_EQ(ns.events, "[!DOCTYPE(a)<a {http://www.w3.org/2000/xmlns/}xmlns:p=urn:p>"
                         "<!{urn:p}p:b></a>]");
    // After a parameter entity that is not read, later declarations do not
    // count, unless the document is standalone.
    const char* afterPE =
        "<!DOCTYPE a [<!ENTITY % x SYSTEM 'x.ent'> %x; <!ATTLIST a d CDATA 'v'>]><a/>";
    // Without standalone='yes' the ATTLIST after the unread %x; is dropped; with it, d='v' is
    // supplied.
    EXPECT_EQ(parseAll(std::string("<?xml version='1.0'?>") + afterPE).events, "[!DOCTYPE(a)<!a>]");
    EXPECT_EQ(parseAll(std::string("<?xml version='1.0' standalone='yes'?>") + afterPE).events,
              "[!DOCTYPE(a)<!a d=v>]");
}

TEST(XmlWellFormedness, Xml11LineEnds) {
    // NEL and LINE SEPARATOR end lines (CR NEL once) and are spaces in values;
    // in text they are delivered as written.
    auto t = parseAll("<?xml version='1.1'?>\n<a\xC2\x85"
                      "b='x\xC2\x85y\xE2\x80\xA8'>"
                      "\r\xC2\x85\xE2\x80\xA8</c>");
    // Lines: 1 is the declaration; "\n" starts 2; NEL in the tag starts 3; NEL and LINE SEPARATOR
    // in the value start 4 and 5; CR NEL counts once for 6; and LINE SEPARATOR starts 7, where
    // </c> mismatches.
    EXPECT_EQ(t.code, xml::kXmlTagMismatch);
    EXPECT_EQ(t.line, 7u);
    auto u = parseAll("<?xml version='1.1'?><a b='x\xC2\x85y'>\xC2\x85</a>");
    // In the attribute value NEL becomes a space, while in text it stays the two bytes written.
    EXPECT_EQ(u.events, "[<a b=x y>T(\xC2\x85)</a>]");
    auto v = parseAll("<?xml version='1.1'?><!DOCTYPE a [<!ENTITY e '&#x1;'>]><a>&e;</a>");
    // An XML 1.1 reference in an entity delivers the raw 0x01 byte as text.
    EXPECT_EQ(v.events, "[!DOCTYPE(a)<a>T(\x01)</a>]");
}

TEST(XmlWellFormedness, VersionMasksDecideNames) {
    // The same two-byte element name is accepted under version 1.1 and rejected under 1.0, and so
    // is the reference to character 1.
    EXPECT_EQ(errorOf("<?xml version='1.1'?><\xC4\xB2/>"), 0);
    EXPECT_EQ(errorOf("<?xml version='1.0'?><\xC4\xB2/>"), xml::kXmlBadName);
    EXPECT_EQ(errorOf("<?xml version='1.1'?><a>&#1;</a>"), 0);
    EXPECT_EQ(errorOf("<?xml version='1.0'?><a>&#1;</a>"), xml::kXmlBadCharRef);
    auto t = parseAll("<a>&#x41;&#65;</a>");
    // Hex and decimal references are separate events carrying the decoded character.
    EXPECT_EQ(t.events, "[<a>x(A)#(A)</a>]");
}

TEST(XmlWellFormedness, LineAndColumnOfAnError) {
    // CR LF counts as one line end, so the lines are "<a>", "<b>", an empty one, then "  <c></b>",
    // where the mismatch is reported.
    auto t = parseAll("<a>\r\n<b>\r\n\n  <c></b>");
    EXPECT_EQ(t.code, xml::kXmlTagMismatch);
    EXPECT_EQ(t.line, 4u);
    EXPECT_EQ(t.column, 9u);
    // The column counts characters, not bytes: the two two-byte characters before 0x01 give column
    // 2.
    auto u = parseAll("<a>\n\xC3\xA9\xC3\xA9\x01</a>");
    EXPECT_EQ(u.code, xml::kXmlBadChar);
    EXPECT_EQ(u.line, 2u);
    EXPECT_EQ(u.column, 2u);
    auto v = parseAll("<a>\r\r\n\n</a>x");
    EXPECT_EQ(v.line, 4u);
}

TEST(XmlWellFormedness, LineEndsInTextAreKept) {
    // Both CR LF and a lone CR reach the text event unchanged.
    EXPECT_EQ(parseAll("<a>x\r\ny\rz</a>").events, "[<a>T(x\r\ny\rz)</a>]");
}

TEST(XmlEntityLimits, NestedEntityBombFails) {
    // Each lolN refers to lol(N-1) ten times, so lol9 expands to 10^9 copies of "lol", about 3 GB,
    // and lol3 to 1000 copies, 3000 bytes.
    std::string doc = "<!DOCTYPE lolz [<!ENTITY lol 'lol'>";
    doc += "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>";
    for (int i = 2; i <= 9; ++i) {
        std::string prev = "&lol" + std::to_string(i - 1) + ";";
        std::string body;
        for (int k = 0; k < 10; ++k)
            body += prev;
        doc += "<!ENTITY lol" + std::to_string(i) + " '" + body + "'>";
    }
    doc += "]>";
    // A lower floor than the default 8 MiB keeps the test quick; the ratio is the default.
    xml::XmlLimits limits;
    // 256 << 10 = 262144 bytes.
    limits.amplificationFloor = 256 << 10;
    EXPECT_EQ(errorOf(doc + "<lolz>&lol9;</lolz>", 1, &limits), xml::kXmlEntityLimit);
    EXPECT_EQ(errorOf(doc + "<lolz a='&lol9;'/>", 1, &limits), xml::kXmlEntityLimit);
    EXPECT_EQ(errorOf(doc + "<lolz>&lol3;</lolz>", 1, &limits), 0); // 3000 bytes
    // Expansion well past the document's size but under the floor is fine.
    EXPECT_EQ(errorOf(doc + "<lolz>&lol4;&lol4;</lolz>"), 0);
}

TEST(XmlEntityLimits, DeepNestingFails) {
    // e60 reaches x through 60 nested references; 60 levels fail in content and attributes while
    // 20 pass, so the depth limit lies between those.
    std::string doc = "<!DOCTYPE a [<!ENTITY e0 'x'>";
    for (int i = 1; i <= 60; ++i)
        doc += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
    doc += "]>";
    EXPECT_EQ(errorOf(doc + "<a>&e60;</a>"), xml::kXmlEntityLimit);
    EXPECT_EQ(errorOf(doc + "<a b='&e60;'/>"), xml::kXmlEntityLimit);
    EXPECT_EQ(errorOf(doc + "<a>&e20;</a>"), 0);
}
