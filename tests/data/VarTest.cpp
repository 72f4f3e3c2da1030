/*
 * Tests data::Var, a tree value holding one kind (Null, Integer, Real, String, Bool, Array or
 * Dict) plus attributes and a comment on any node. Reads never create anything: a lookup that
 * misses returns a shared Null that can be looked up further, while writes through member or
 * append turn a plain Null into the container they need. The tests also fix conversions between
 * kinds, copy, move and assignment behaviour, stable element addresses, byte-ordered keys and
 * handling of trees hundreds of thousands of levels deep.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "data/Json.h"
#include "data/Var.h"

using data::Var;

TEST(VarTest, MissingLookupsChainToSharedNull) {
    Var real(2.5);
    // Chained lookups on a real keep returning the shared Null rather than failing.
    EXPECT_TRUE(real.get("a").get("b").isSharedNull());
    Var dict(Var::Dict);
    dict.member("x") = Var();
    // A member explicitly set to Null exists, so get returns it and not the shared Null, though
    // both are empty.
    EXPECT_FALSE(dict.get("x").isSharedNull());
    EXPECT_TRUE(dict.get("x").isEmpty());
}

TEST(VarTest, ConstructionSetsOnlyThePayloadOfTheKind) {
    Var none;
    EXPECT_EQ(none.kind(), Var::Null);
    EXPECT_TRUE(none.isEmpty());
    // Kind numbers as the code reports them: 1 integer, 2 real, 3 string, 4 bool, 5 array, 6 dict;
    // int, unsigned and size_t all give 1.
    const std::pair<Var, uint32_t> made[] = {
        {Var(Var::Array), 5}, {Var(Var::Dict), 6},   {Var(Var::Integer), 1},
        {Var(Var::Real), 2},  {Var(Var::String), 3}, {Var(Var::Bool), 4},
        {Var(7), 1},          {Var(7u), 1},          {Var(size_t(7)), 1},
        {Var(2.5), 2},        {Var("t"), 3},         {Var(std::string_view("t")), 3},
        {Var(true), 4},
    };
    for (const auto& [value, kind] : made)
        EXPECT_EQ(value.kind(), kind);
    Var real(2.5);
    // Typed accessors do not convert: a payload of another kind reads as the default, so integer()
    // is 0 for 2.5 and for "12", unlike toInteger.
    EXPECT_EQ(real.integer(), 0);
    EXPECT_EQ(real.string(), "");
    EXPECT_FALSE(real.boolean());
    EXPECT_EQ(Var(7).real(), 0.0);
    EXPECT_EQ(Var(7).boolean(), false);
    EXPECT_EQ(Var("12").integer(), 0);
    EXPECT_EQ(Var(12).string(), "");
    EXPECT_EQ(Var::null().integer(), 0);
    // A null char pointer reads as an empty string.
    EXPECT_EQ(Var(static_cast<const char*>(nullptr)).string(), "");
}

TEST(VarTest, GetOnAnythingButADictIsTheSharedNull) {
    Var array(Var::Array);
    array.append(Var(1));
    const Var real(2.5), text("text"), emptyDict(Var::Dict);
    for (const Var* v :
         std::initializer_list<const Var*>{&Var::null(), &array, &real, &text, &emptyDict}) {
        EXPECT_TRUE(v->get("a").isSharedNull());
        EXPECT_TRUE(v->get("a").get("b").get("c").isSharedNull());
    }
    Var dict(Var::Dict);
    dict.member("a") = Var(Var::Dict);
    dict.member("a").member("b") = 5;
    EXPECT_EQ(dict.get("a").get("b").integer(), 5);
    EXPECT_TRUE(dict.has("a"));
    // erase reports whether the key was there.
    EXPECT_TRUE(dict.erase("a"));
    EXPECT_FALSE(dict.has("a"));
}

// A write into a Null makes it the container the write needs; into any other
// kind it changes nothing a reader of that kind sees.
TEST(VarTest, WritingIntoANullMakesItADictOrAnArray) {
    struct Case {
        const char* name;
        Var value;
        bool viaMember; // member("k") = 5, else append(5)
        uint32_t kind;  // afterwards
        bool seen;      // get("k") or the last element reads 5
    };
    Var annotated;
    // A Null carrying an attribute is still turned into a dict by a member write, and keeps the
    // attribute.
    annotated.setAttribute("id", "1");
    const Case cases[] = {
        {"null, member", Var(), true, Var::Dict, true},
        {"null, append", Var(), false, Var::Array, true},
        {"null with an attribute, member", annotated, true, Var::Dict, true},
        {"dict, member", Var(Var::Dict), true, Var::Dict, true},
        {"array, append", Var(Var::Array), false, Var::Array, true},
        {"string, member", Var("text"), true, Var::String, false},
        {"integer, append", Var(7), false, Var::Integer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Var value = c.value;
        if (c.viaMember)
            value.member("k") = 5;
        else
            value.append(Var(5));
        EXPECT_EQ(value.kind(), c.kind);
        const Var& read = c.viaMember ? value.get("k") : value.back();
        // For append the last element must also sit in a real array; on a string or integer no
        // readable 5 may appear.
        EXPECT_EQ(read.isInteger() && read.integer() == 5 && (c.viaMember || value.isArray()),
                  c.seen);
        // Attributes and string payload come through the write unchanged in every case.
        EXPECT_EQ(value.attribute("id"), c.value.attribute("id"));
        EXPECT_EQ(value.string(), c.value.string());
    }
    // Nested: the missing member is made and filled in one expression.
    Var settings(Var::Dict);
    settings.member("proxy").member("port") = 8080;
    EXPECT_EQ(settings.get("proxy").get("port").integer(), 8080);
    // A round trip through JSON text must give an equal tree.
    EXPECT_EQ(data::jsonToVar(data::varToJsonText(settings)), settings);
}

TEST(VarTest, Conversions) {
    struct IntCase {
        Var value;
        int64_t expected;
    };
    // toInteger truncates reals toward zero, parses a leading integer after spaces (" 42abc" gives
    // 42), gives 0 for text that fails or overflows, clamps huge reals and infinity to the int64
    // limits and maps NaN to 0.
    const IntCase ints[] = {
        {Var(2.5), 2},
        {Var(-2.5), -2},
        {Var(" 42abc"), 42},
        {Var("abc"), 0},
        {Var("12345678901234567890"), 0},
        {Var("-17"), -17},
        {Var(true), 1},
        {Var(false), 0},
        {Var(), 0},
        {Var(Var::Array), 0},
        {Var(1e300), INT64_MAX},
        {Var(-1e300), INT64_MIN},
        {Var(std::nan("")), 0},
        {Var(INFINITY), INT64_MAX},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(c.value.toInteger(), c.expected) << c.value.toText();

    // Text is true only for yes or true in any letter case, or "1", with no spaces around it, so
    // "on" and " true" are false; numbers are true when non-zero.
    const std::pair<Var, bool> bools[] = {
        {Var("YES"), true},    {Var("True"), true}, {Var("1"), true}, {Var("on"), false},
        {Var(" true"), false}, {Var(0.0), false},   {Var(0.5), true}, {Var(0), false},
        {Var(-3), true},       {Var(true), true},   {Var(), false},   {Var(Var::Dict), false},
    };
    for (const auto& [value, expected] : bools)
        EXPECT_EQ(value.toBool(), expected) << value.toText();

    // Reals print in shortest form without a trailing ".0", switching to exponent form for values
    // as large as 1e21.
    const std::pair<Var, std::string> texts[] = {
        {Var(0.1), "0.1"},     {Var(1e21), "1e+21"}, {Var(2.0), "2"}, {Var(true), "true"},
        {Var(false), "false"}, {Var(-12), "-12"},    {Var("s"), "s"}, {Var(), ""},
    };
    for (const auto& [value, expected] : texts)
        EXPECT_EQ(value.toText(), expected);
}

TEST(VarTest, AsArrayWrapsOnce) {
    Var text("one");
    text.setAttribute("id", "1");
    text.setComment("note");
    // Wrapping moves the attributes and comment onto the single new element and leaves the array
    // itself bare.
    text.asArray();
    ASSERT_TRUE(text.isArray());
    ASSERT_EQ(text.arraySize(), 1u);
    EXPECT_EQ(text.back().string(), "one");
    EXPECT_EQ(text.back().attribute("id"), "1");
    EXPECT_EQ(text.back().comment(), "note");
    EXPECT_TRUE(text.attributes().empty());
    EXPECT_EQ(text.comment(), "");
    // A second call on an array changes nothing.
    text.asArray();
    EXPECT_EQ(text.arraySize(), 1u);
    Var null;
    null.asArray(); // a Null that is not the shared one is wrapped too
    EXPECT_TRUE(null.isArray());
}

TEST(VarTest, Emptiness) {
    Var withNull(Var::Array);
    withNull.append(Var());
    // Empty means Null, empty string or empty container; zero and false are values, and an array
    // holding a Null is not empty, nor is a Var made from kind number 12.
    const std::pair<Var, bool> cases[] = {
        {Var(), true},          {Var(""), true},   {Var(Var::Array), true},
        {Var(Var::Dict), true}, {Var(0), false},   {Var(false), false},
        {Var(0.0), false},      {withNull, false}, {Var::withKindNumber(12), false},
    };
    for (const auto& [value, empty] : cases)
        EXPECT_EQ(value.isEmpty(), empty) << value.kind();
}

TEST(VarTest, AssignmentReplacesTheWholeMember) {
    Var doc(Var::Dict);
    Var& m = doc.member("m");
    m = Var(Var::Array);
    m.append(Var(1));
    m.setAttribute("old", "1");
    m.setComment("old comment");
    Var replacement(Var::Dict);
    replacement.member("k") = "v";
    replacement.setAttribute("new", "2");
    // Assignment replaces kind, payload, attributes and comment together; nothing of the old array
    // or its comment survives.
    doc.member("m") = replacement;
    EXPECT_TRUE(doc.get("m").isDict());
    EXPECT_EQ(doc.get("m").arraySize(), 0u);
    EXPECT_EQ(doc.get("m").attribute("old"), "");
    EXPECT_EQ(doc.get("m").attribute("new"), "2");
    EXPECT_EQ(doc.get("m").comment(), "");
    // Assigning a child to its parent.
    doc = doc.get("m");
    EXPECT_EQ(doc.get("k").string(), "v");
    Var self("x");
    // Self-assignment must keep the value.
    self = self;
    EXPECT_EQ(self.string(), "x");
}

TEST(VarTest, CopiesAreDeepAndMovesEmptyTheSource) {
    Var source(Var::Dict);
    Var* node = &source;
    // 200 levels, each with its own attribute and list, so a shallow copy at any level would show.
    for (int depth = 0; depth < 200; ++depth) {
        node->setAttribute("depth", std::to_string(depth));
        node->member("list") = Var(Var::Array);
        node->member("list").append(Var(depth));
        node = &node->member("next");
        *node = Var(Var::Dict);
    }
    Var copy = source;
    EXPECT_EQ(copy, source);
    copy.member("next").member("list").back() = Var("changed");
    copy.member("next").setAttribute("depth", "x");
    // Changing the copy's second level leaves the source's list value 1 and its attribute "1".
    EXPECT_EQ(source.get("next").get("list").back().integer(), 1);
    EXPECT_EQ(source.get("next").attribute("depth"), "1");
    EXPECT_FALSE(copy == source);

    Var moved(std::move(copy));
    // The moved-from Var is left as an empty Null with no members.
    EXPECT_TRUE(copy.isNull());
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(copy.memberCount(), 0u);
    Var target;
    target = std::move(moved);
    EXPECT_TRUE(moved.isNull());
    EXPECT_EQ(target.get("next").get("list").back().string(), "changed");
}

TEST(VarTest, ArrayElementsKeepTheirAddresses) {
    Var array(Var::Array);
    Var& first = array.append(Var(1));
    for (int i = 0; i < 1000; ++i)
        array.append(Var(i));
    // References returned by append stay valid while 1000 more elements are added.
    EXPECT_EQ(&first, &array.array().front());
    // Removing the last element leaves the reference to the first valid.
    array.array().pop_back();
    EXPECT_EQ(first.integer(), 1);
    const Var empty(Var::Array);
    // back() on a const empty array returns the shared Null.
    EXPECT_TRUE(empty.back().isSharedNull());
    Var writable(Var::Array);
    writable.back() = Var(3); // no invalid reference on an empty array
    EXPECT_EQ(writable.arraySize(), 1u);
}

TEST(VarTest, AttributesAndCommentOnAnyNode) {
    Var element("text content");
    element.setAttribute("b", "2");
    element.setAttribute("a", "1");
    // Setting an attribute again replaces its value; attributes iterate sorted by name, not in
    // insertion order.
    element.setAttribute("a", "3");
    element.setComment("before");
    std::vector<std::string> names;
    for (const auto& [name, value] : element.attributes())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(element.attribute("a"), "3");
    // A missing attribute returns the one shared empty string, so no entry is created.
    EXPECT_EQ(&element.attribute("missing"), &Var::emptyString());
    EXPECT_EQ(element.comment(), "before");
    EXPECT_EQ(element.string(), "text content");
}

TEST(VarTest, DictIteratesInByteOrder) {
    Var dict(Var::Dict);
    for (const char* key : {"b", "a", "B", "\xC3\xA4", "aa", ""})
        dict.member(key) = 1;
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict.dict())
        keys.push_back(key);
    // Keys compare as bytes: the empty key first, uppercase before lowercase, and the key starting
    // with a byte above 0x7F last.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "aa", "b", "\xC3\xA4"}));
}

TEST(VarTest, VeryDeepTreeIsCopiedAndDestroyedWithoutRecursion) {
    Var root(Var::Dict);
    Var* node = &root;
    // 200000 nested levels alternating a dict member "k" and an array element, so copy and
    // destruction run over a very deep tree.
    for (int i = 0; i < 200000; ++i) {
        if (node->isDict()) {
            node = &node->member("k");
            *node = Var(Var::Array);
        } else {
            node = &node->append(Var(Var::Dict));
        }
    }
    node->setComment("leaf");
    Var copy(root);
    const Var* walk = &copy;
    int depth = 0;
    // Walks the copy one child per level until a node has none; the count must equal the depth
    // built, and the leaf's comment shows the copy reached the bottom.
    while (walk->arraySize() || walk->memberCount()) {
        walk = walk->isArray() ? &walk->array().back() : &walk->dict().begin()->second;
        ++depth;
    }
    EXPECT_EQ(depth, 200000);
    EXPECT_EQ(walk->comment(), "leaf");
}
