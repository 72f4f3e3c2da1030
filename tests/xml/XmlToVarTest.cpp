/*
 * Checks xmlToVar's mapping of a document onto a Var tree: the root element becomes the one member
 * of a dict, an element's text becomes a string, and repeated sibling names become an array.
 * Attributes, a comment and namespace prefixes stay on the node. Every failing or empty input,
 * whatever overload it arrives through, gives a null Var.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlToVar.h"

using data::Var;

using xml::xmlToVar;

// An empty element maps to an empty string, not to a dict or null.
TEST(XmlToVar, EmptyRootGivesDictWithEmptyString) {
    Var v = xmlToVar("<root/>");
    ASSERT_TRUE(v.isDict());
    EXPECT_EQ(v.memberCount(), 1u);
    EXPECT_TRUE(v.get("root").isString());
    EXPECT_EQ(v.get("root").string(), "");
}

// The b between the a's does not split them: all three a's land in one array, in document order.
TEST(XmlToVar, RepeatedSiblingsBecomeAnArray) {
    Var v = xmlToVar("<r><a>1</a><b/><a>2</a><a>3</a></r>");
    const Var& a = v.get("r").get("a");
    ASSERT_TRUE(a.isArray());
    ASSERT_EQ(a.arraySize(), 3u);
    EXPECT_EQ(a.array().front().string(), "1");
    EXPECT_EQ(a.back().string(), "3");
    EXPECT_TRUE(v.get("r").get("b").isString());
}

// Names keep their prefixes as written. Of the comments before p:a only the last one, "two", is
// kept on it, and the xmlns:p declaration stays an ordinary attribute of r.
TEST(XmlToVar, AttributesCommentsAndNamespacesStayOnTheNode) {
    Var v =
        xmlToVar("<r xmlns:p='urn:p'><!--one--><!--two--><p:a x='1' p:y='2'>t</p:a><!--end--></r>");
    const Var& a = v.get("r").get("p:a");
    EXPECT_EQ(a.string(), "t");
    EXPECT_EQ(a.attribute("x"), "1");
    EXPECT_EQ(a.attribute("p:y"), "2");
    EXPECT_EQ(a.comment(), "two");
    EXPECT_EQ(v.get("r").attribute("xmlns:p"), "urn:p");
}

// The entity, the character reference and the CDATA section all join the surrounding text into one
// string.
TEST(XmlToVar, ReferencesArePartOfTheText) {
    EXPECT_EQ(xmlToVar("<a>x &amp; y&#33;<![CDATA[<z>]]></a>").get("a").string(), "x & y!<z>");
}

// Covers an invalid UTF-8 byte, a mismatched end tag, empty input, and a null pointer through each
// of the three pointer overloads.
TEST(XmlToVar, BadInputGivesNull) {
    EXPECT_TRUE(xmlToVar("<a>\xFF</a>").isNull());
    EXPECT_TRUE(xmlToVar("<a><b></a>").isNull());
    EXPECT_TRUE(xmlToVar("").isNull());
    EXPECT_TRUE(xmlToVar(static_cast<const char*>(nullptr)).isNull());
    EXPECT_TRUE(xmlToVar(data::Bytes()).isNull());
    EXPECT_TRUE(xmlToVar(static_cast<const data::Bytes*>(nullptr)).isNull());
    EXPECT_TRUE(xmlToVar(static_cast<data::DataSource*>(nullptr)).isNull());
}

// Nesting 100000 deep must give null, while 200 levels still give a dict that can be copied and
// compared equal.
TEST(XmlToVar, TooDeepADocumentGivesNull) {
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    EXPECT_TRUE(xmlToVar(deep).isNull());
    std::string fine;
    for (int i = 0; i < 200; ++i)
        fine += "<a>";
    for (int i = 0; i < 200; ++i)
        fine += "</a>";
    Var v = xmlToVar(fine);
    ASSERT_TRUE(v.isDict());
    Var copy = v; // copying the result must be safe
    EXPECT_TRUE(copy == v);
}
