/*
 * Checks xml::parsePropertyList, which turns a property-list document into a data::Var. Each value
 * kind lands as its own Var kind. A malformed scalar, a root that is not a dict, and null or empty
 * input all come back as a null Var.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/PropertyList.h"

using data::Var;

namespace {
// Wraps a body in the XML declaration and the plist root element, so each case writes only its
// values.
Var plist(const std::string& body) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
    return xml::parsePropertyList(doc.data(), doc.size());
}
} // namespace

TEST(PropertyList, ReadsAllValueKinds) {
    Var v =
        plist("<dict><key>s</key><string>a &amp; b&#33;</string><key>i</key><integer>-12</integer>"
              "<key>r</key><real>2.5</real><key>t</key><true/><key>f</key><false/>"
              "<key>d</key><date>2020-01-01T00:00:00Z</date>"
              "<key>a</key><array><string>x</string><integer>1</integer><dict/></array>"
              "<key>n</key><dict><key>k</key><string/></dict></dict>");
    ASSERT_TRUE(v.isDict());
    // Entity and character references in a string are resolved before it is stored, so "&amp;"
    // gives '&' and "&#33;" gives '!'.
    EXPECT_EQ(v.get("s").string(), "a & b!");
    EXPECT_EQ(v.get("i").integer(), -12);
    EXPECT_DOUBLE_EQ(v.get("r").real(), 2.5);
    EXPECT_TRUE(v.get("t").boolean());
    EXPECT_TRUE(v.get("f").isBool());
    EXPECT_FALSE(v.get("f").boolean());
    // A date is kept as its text, read back as a string.
    EXPECT_EQ(v.get("d").string(), "2020-01-01T00:00:00Z");
    ASSERT_EQ(v.get("a").arraySize(), 3u);
    EXPECT_TRUE(v.get("a").back().isDict());
    EXPECT_TRUE(v.get("n").get("k").isString());
}

TEST(PropertyList, EdgeCases) {
    // A malformed scalar makes the document malformed rather than a guessed
    // number; data is the bytes its Base64 text decodes to, white space
    // skipped (the table in PreferencesTest holds every reader to this).
    EXPECT_TRUE(plist("<dict><key>i</key><integer>12abc</integer></dict>").isNull());
    EXPECT_TRUE(plist("<dict><key>i</key><integer>abc</integer></dict>").isNull());
    // A root that is an array rather than a dict also gives null.
    EXPECT_TRUE(plist("<array><string>x</string></array>").isNull());
    // Base64 without its padding fails the whole document; with "==" the same text gives "ABCD",
    // the newline skipped.
    EXPECT_TRUE(plist("<dict><key>d</key><data>QUJD\nRA</data></dict>").isNull());
    EXPECT_EQ(plist("<dict><key>d</key><data>QUJD\nRA==</data></dict>").get("d").string(), "ABCD");
    EXPECT_EQ(plist("<dict><key>d</key><data/></dict>").get("d").string(), "");
    // A null pointer with a nonzero size, or a size of zero, gives null.
    EXPECT_TRUE(xml::parsePropertyList(nullptr, 5).isNull());
    EXPECT_TRUE(xml::parsePropertyList("x", 0).isNull());
}
