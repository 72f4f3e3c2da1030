#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "xml/NamespaceScope.h"
#include "xml/XMLPullParser.h"

namespace {

std::string uriOf(const xml::NamespaceScope& scope, const std::string& prefix) {
    xml::NamespaceScope::Uri u = scope.lookup(prefix.data(), prefix.size());
    return u.data ? std::string(u.data, u.length) : std::string("<none>");
}

} // namespace

// Pushes and pops in a pseudo-random order against a plain model (one stack of
// namespace names per prefix): few distinct prefixes, so that bindings hide one
// another and removals from the hash table shift collision runs.
TEST(XmlNamespaceScope, AgreesWithAModelThroughPushesAndPops) {
    xml::NamespaceScope scope;
    std::map<std::string, std::vector<std::string>> model;
    std::vector<std::pair<size_t, std::vector<std::string>>> marks; // mark, prefixes pushed since
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        uint32_t op = rnd(10);
        if (op < 2 || marks.empty()) {
            marks.push_back({scope.mark(), {}});
        } else if (op < 4) {
            for (const std::string& p : marks.back().second)
                model[p].pop_back();
            scope.popTo(marks.back().first);
            marks.pop_back();
        } else {
            std::string prefix = rnd(8) == 0 ? "" : "p" + std::to_string(rnd(60));
            std::string uri = "urn:" + std::to_string(step);
            ASSERT_TRUE(scope.push(prefix.data(), prefix.size(), uri.data(), uri.size()));
            model[prefix].push_back(uri);
            marks.back().second.push_back(prefix);
        }
        for (int probe = 0; probe < 4; ++probe) {
            std::string prefix = probe == 0 ? "" : "p" + std::to_string(rnd(64));
            const auto& stack = model[prefix];
            EXPECT_EQ(uriOf(scope, prefix), stack.empty() ? "<none>" : stack.back())
                << "step " << step << " prefix " << prefix;
        }
    }
}

// Thousands of bound prefixes, and uses of every one of them, most of the
// oldest bindings: each name resolves to its own binding. (That a lookup
// costs the same however many bindings are in scope is measured by the
// XML benchmark.)
TEST(XmlNamespaceScope, ThousandsOfPrefixesInScope) {
    constexpr int kPrefixes = 5000;
    std::string doc = "<r";
    for (int i = 0; i < kPrefixes; ++i)
        doc += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    doc += ">";
    for (int i = 0; i < kPrefixes; ++i)
        doc += "<p" + std::to_string(i) +
               ":e p0:a='' p1:a='' p2:a='' p3:a='' p4:a='' p5:a='' "
               "p6:a='' p7:a=''/>";
    doc += "</r>";

    auto parser = xml::XMLPullParser::create(1);
    ASSERT_EQ(parser->setInput(doc.data(), doc.size(), true), 0);
    int children = 0;
    int wrong = 0;
    for (;;) {
        ASSERT_EQ(parser->next(), 0);
        const xml::XmlEvent& e = parser->currentEvent();
        if (e.kind == xml::kEventEndDocument)
            break;
        if (e.kind == xml::kEventStartElement) {
            EXPECT_EQ(e.attributeCount, size_t(kPrefixes));
        }
        if (e.kind != xml::kEventEmptyElement)
            continue;
        std::string ns(e.namespaceName, e.namespaceNameLength);
        if (ns != "urn:" + std::to_string(children) || e.attributeCount != 8)
            ++wrong;
        for (size_t a = 0; a < e.attributeCount; ++a)
            if (std::string(e.attributes[a].namespaceName, e.attributes[a].namespaceNameLength) !=
                "urn:" + std::to_string(a))
                ++wrong;
        ++children;
    }
    EXPECT_EQ(children, kPrefixes);
    EXPECT_EQ(wrong, 0);
}
