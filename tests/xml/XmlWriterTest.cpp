/*
 * Checks varToXmlText and varToXml, which write a Var dict as an XML document. The dict's member
 * becomes the root, after an XML declaration line. Comments are written before their element,
 * children are indented with tabs, and array members become repeated elements. Special characters
 * are escaped and scalars are formatted as text. A non-dict or empty dict gives no output, and the
 * round trip through xmlToVar keeps text, attributes and layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/DataSink.h"
#include "xml/XmlToVar.h"

using data::Var;

using xml::varToXmlText;

// The comment "c" goes on its own line before <config>, the attribute goes on the start tag, and
// array b becomes two sibling <b> elements at one tab.
TEST(XmlWriter, WritesTheDocumentLayout) {
    Var doc(Var::Dict);
    Var& config = doc.member("config");
    config = Var(Var::Dict);
    config.setAttribute("version", "2");
    config.setComment("c");
    config.member("a") = Var("x&y");
    Var& b = config.member("b");
    b = Var(Var::Array);
    b.append(Var("1"));
    b.append(Var("2"));
    EXPECT_EQ(varToXmlText(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!--c-->\n"
                                 "<config version=\"2\">\n"
                                 "\t<a>x&amp;y</a>\n"
                                 "\t<b>1</b>\n"
                                 "\t<b>2</b>\n"
                                 "</config>\n");
}

TEST(XmlWriter, ScalarsAndEscaping) {
    // Cuts the text after its first newline, dropping the XML declaration line.
    auto one = [](const Var& v) {
        Var doc(Var::Dict);
        doc.member("v") = v;
        std::string text = varToXmlText(doc);
        return text.substr(text.find('\n') + 1);
    };
    // All of < " ' > are escaped, while the newline is written as is.
    EXPECT_EQ(one(Var("a<b\"'>\n")), "<v>a&lt;b&quot;&apos;&gt;\n</v>\n");
    EXPECT_EQ(one(Var(-5)), "<v>-5</v>\n");
    EXPECT_EQ(one(Var(0.5)), "<v>0.5</v>\n");
    // 1e-7 is formatted in exponent form, as "1e-07".
    EXPECT_EQ(one(Var(1e-7)), "<v>1e-07</v>\n");
    EXPECT_EQ(one(Var(true)), "<v>true</v>\n");
    // An empty dict still writes an element, with open and close tags on separate lines.
    EXPECT_EQ(one(Var(Var::Dict)), "<v>\n</v>\n");
    Var nullWithComment;
    nullWithComment.setComment("only");
    // A null value with a comment writes only the comment, with no element.
    EXPECT_EQ(one(nullWithComment), "<!--only-->\n");
    // A Var made with withKindNumber(9) writes nothing at all.
    EXPECT_EQ(one(Var::withKindNumber(9)), "");
}

TEST(XmlWriter, NothingForNonDictOrEmptyDict) {
    EXPECT_EQ(varToXmlText(Var("x")), "");
    EXPECT_EQ(varToXmlText(Var(Var::Dict)), "");
    // out starts as {1, 2} and ends empty, so varToXml replaces what the buffer held instead of
    // appending to it.
    data::Bytes out{1, 2};
    xml::varToXml(Var(Var::Dict), out);
    EXPECT_TRUE(out.empty());
    // A null sink gives false.
    EXPECT_FALSE(xml::varToXml(Var(Var::Dict), static_cast<data::DataSink*>(nullptr)));
}

TEST(XmlWriter, RoundTripThroughTheConverter) {
    Var doc(Var::Dict);
    Var& r = doc.member("r");
    r = Var(Var::Dict);
    r.setAttribute("k", "v&<");
    r.member("s") = Var("text & <more>");
    Var& list = r.member("item");
    list = Var(Var::Array);
    list.append(Var("one"));
    Var inner(Var::Dict);
    inner.member("x") = Var("1");
    list.append(inner);
    // The attribute "v&<" and the text with & and <> come back unescaped. Writing the parsed
    // result again must reproduce the same text byte for byte.
    Var back = xml::xmlToVar(varToXmlText(doc));
    EXPECT_EQ(back.get("r").attribute("k"), "v&<");
    EXPECT_EQ(back.get("r").get("s").string(), "text & <more>");
    ASSERT_TRUE(back.get("r").get("item").isArray());
    EXPECT_EQ(back.get("r").get("item").back().get("x").string(), "1");
    EXPECT_EQ(xml::varToXmlText(back), varToXmlText(doc));
}
