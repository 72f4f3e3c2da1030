/*
 * Tests how the agent chooses and reads its localisation table. The fixture points the platform's
 * main bundle at a folder inside a temporary home and writes agent-<code>.xml files into that
 * folder's locales folder. Each load sets LANG and then calls AppDelegate::loadLocalisation. Files
 * are turned into a Var tree by xmlToVar and read by readLocalisation, which knows a <resources>
 * layout keyed by name attributes and a <locstrings> layout keyed by id attributes. The tests
 * cover which file a locale picks, both layouts, skipped entries, failures that keep an earlier
 * table, and that every shipped locale file reads with the same identifiers.
 */
#include <set>

#include "agent/AppDelegate.h"
#include "agent/Localisation.h"
#include "data/DataFile.h"
#include "support/AgentTestSupport.h"
#include "support/Platform.h"
#include "sys/Bundle.h"
#include "xml/XmlToVar.h"

using data::Var;

using namespace agenttest;

namespace {

class Localisation : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_bundle = root() + "/Orbela Tandem Agent.app";
        fs::create_directories(locales());
        // The change lasts as long as m_platformScope holds it, so every AppDelegate made during a
        // test sees m_bundle as its main bundle.
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.mainBundlePath = m_bundle; });
    }
    void TearDown() override {
        // Ends the platform change before the temporary home goes away, the reverse of the order
        // in SetUp.
        m_platformScope.reset();
        TempHome::TearDown();
    }
    std::string locales() const { return m_bundle + "/Contents/Resources/resources/locales"; }
    void file(const std::string& code, const std::string& xml) {
        writeText(locales() + "/agent-" + code + ".xml", xml);
    }
    // Loads with a locale; the table, or {"<unset>": ""} when the property is unset.
    agent::LocalisationTable load(const std::string& locale, bool expectLoaded = true) {
        setEnv("LANG", locale);
        // A fresh delegate per load means no table from an earlier load can show through. The test
        // at the end of FailuresLeaveThePropertyAlone reuses one delegate to check that case.
        AppDelegate delegate;
        EXPECT_EQ(delegate.loadLocalisation(), expectLoaded) << locale;
        if (!delegate.localisationData())
            return {{"<unset>", ""}};
        return *delegate.localisationData();
    }

    std::string m_bundle;
    testsupport::PlatformScope m_platformScope;
};

std::string first(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resources>" + entries + "</resources>\n";
}
std::string second(const std::string& entries) {
    return "<locstrings>" + entries + "</locstrings>";
}

TEST_F(Localisation, LocaleChoosesTheFile) {
    for (const char* code : {"fr-ca", "fr", "en", "zh", "de", "pt-br"})
        file(code, first(std::string("<string name=\"FILE\">") + code +
                         "</string><string name=\"X\">x</string>"));
    // The locale's codeset and modifier do not matter, and a region without its own file falls
    // back to the language: "de_CH.UTF-8@euro" reads agent-de, and "fr_BE" reads agent-fr because
    // only fr-ca has a region. A language without a file, as "is_IS", and the "C" locale both read
    // agent-en.
    const std::pair<const char*, const char*> cases[] = {
        {"fr_CA.UTF-8", "fr-ca"}, {"fr_BE", "fr"},       {"en_US.UTF-8", "en"},
        {"zh_Hant_TW", "zh"},     {"is_IS.UTF-8", "en"}, {"de_CH.UTF-8@euro", "de"},
        {"pt_BR", "pt-br"},       {"C", "en"},
    };
    for (const auto& [locale, code] : cases)
        EXPECT_EQ(load(locale)["FILE"], code) << locale;

    // LC_ALL wins over LANG, as in the C library.
    setEnv("LC_ALL", "fr_CA.UTF-8");
    // LC_ALL stays set from the line above, because load only sets LANG.
    EXPECT_EQ(load("de_DE.UTF-8")["FILE"], "fr-ca");
}

TEST_F(Localisation, BothLayoutsAndTheirIdentifierAttributes) {
    file("en", first("<string name=\"A\">Alpha</string><string id=\"B\">Beta</string>"
                     "<string>No name</string>"));
    // In the first layout only name gives the key. The id="B" entry and the entry with no
    // attribute both get the key "", and the later "No name" replaces "Beta".
    EXPECT_EQ(load("en_US"), (agent::LocalisationTable{{"A", "Alpha"}, {"", "No name"}}));
    file("en", second("<string id=\"A\">Eins</string><string name=\"B\">Zwei</string>"
                      "<string id=\"C\">&amp; &#x263A;</string>"));
    // In the second layout id gives the key, so name="B" falls to "". Entity and character
    // references reach the table decoded.
    EXPECT_EQ(load("en_US"),
              (agent::LocalisationTable{{"A", "Eins"}, {"", "Zwei"}, {"C", "& \xe2\x98\xba"}}));
}

// One entry makes the load fail in both layouts, and localisationData stays unset.
TEST_F(Localisation, SingleEntryContainerCountsAsEmpty) {
    file("en", first("<string name=\"A\">Alpha</string>"));
    EXPECT_EQ(load("en_US", false), (agent::LocalisationTable{{"<unset>", ""}}));
    file("en", second("<string id=\"A\">Alpha</string>"));
    EXPECT_EQ(load("en_US", false), (agent::LocalisationTable{{"<unset>", ""}}));
}

TEST_F(Localisation, LaterDuplicateWinsAndOtherKindsAreSkipped) {
    file("en", first("<string name=\"A\">old</string><string name=\"B\"><b>bold</b></string>"
                     "<string name=\"A\">new</string><string name=\"E\"/>"));
    // The second A replaces "old". B is dropped because its content is an element, not text. An
    // empty element E still gives an entry with empty text.
    EXPECT_EQ(load("en_US"), (agent::LocalisationTable{{"A", "new"}, {"E", ""}}));
}

TEST_F(Localisation, FailuresLeaveThePropertyAlone) {
    // No file, broken XML, another root, only non-string entries.
    EXPECT_EQ(load("en_US", false), (agent::LocalisationTable{{"<unset>", ""}}));
    // A truncated document, an unknown root element, a root holding only entries with element
    // content, and an empty file each leave the property unset.
    for (const char* text :
         {"<resources><string name=\"A\">x</string><string",
          "<strings><string>a</string>"
          "<string>b</string></strings>",
          "<resources><string><x/></string><string><y/></string></resources>", ""}) {
        file("en", text);
        EXPECT_EQ(load("en_US", false), (agent::LocalisationTable{{"<unset>", ""}})) << text;
    }

    // A loaded table stays when a later load fails.
    file("en", first("<string name=\"A\">a</string><string name=\"B\">b</string>"));
    // One delegate for both loads, so the second, failing load meets the table of the first.
    AppDelegate delegate;
    setEnv("LANG", "en_US");
    ASSERT_TRUE(delegate.loadLocalisation());
    fs::remove(locales() + "/agent-en.xml");
    EXPECT_FALSE(delegate.loadLocalisation());
    ASSERT_TRUE(delegate.localisationData());
    EXPECT_EQ(delegate.localisationData()->at("B"), "b");
}

TEST(LocalisationTable, EntriesThatAreNotUtf8AreSkipped) {
    // With two <string> children the tree holds them as an array under resources/string, which the
    // lines below reach into.
    Var document = xml::xmlToVar(std::string(
        "<resources><string name=\"A\">a</string><string name=\"B\">b</string></resources>"));
    ASSERT_TRUE(document.isDict());
    // The reader hands out valid UTF-8; a tree built otherwise may not be.
    auto& entries = document.member("resources").member("string").array();
    // The first entry's text and the second entry's name are both made invalid UTF-8. Both entries
    // are skipped, so the read reports failure and leaves the table empty.
    entries.front().mutableString() = "\xc3\x28";
    entries.back().setAttribute("name", "\xed\xa0\x80");
    agent::LocalisationTable table;
    EXPECT_FALSE(agent::readLocalisation(document, table));
    EXPECT_TRUE(table.empty());
    // A tree holding both layouts (no XML document can) uses the first.
    Var both(Var::Dict);
    for (const char* container : {"resources", "locstrings"}) {
        both.member(container) = Var(Var::Dict);
        Var& entries = both.member(container).member("string");
        for (const char* text : {"x", "y"}) {
            Var entry(text);
            entry.setAttribute("name", std::string(container) + "-name");
            entry.setAttribute("id", std::string(container) + "-id");
            // member() hands out a null Var the first time, so it is turned into an array before
            // the first append.
            if (!entries.isArray())
                entries = Var(Var::Array);
            entries.append(entry);
        }
    }
    EXPECT_TRUE(agent::readLocalisation(both, table));
    // Only the <resources> half is read, keyed by name. Both of its entries share one name, so the
    // later "y" is what remains.
    EXPECT_EQ(table, (agent::LocalisationTable{{"resources-name", "y"}}));

    EXPECT_TRUE(agent::isValidUtf8("\xf0\x9f\x98\x80 caf\xc3\xa9"));
    EXPECT_FALSE(agent::isValidUtf8("\xc0\xaf"));
}

// Every shipped localisation file loads, in either layout, with the same identifiers.
TEST(ShippedLocales, All29LoadWithTheSameIdentifiers) {
    // layouts records which layout each file used, and identifiers holds the identifier set of the
    // first file as the reference for the rest.
    std::set<std::string> layouts;
    std::set<std::string> identifiers;
    size_t count = 0;
    for (const char* code :
         {"ar",    "cs",    "da", "de", "el", "en", "en-gb", "es",    "es-es", "fi",
          "fr",    "fr-ca", "hu", "it", "he", "ja", "ko",    "nb",    "nl",    "pl",
          "pt-br", "pt",    "ru", "sv", "th", "tr", "zh",    "zh-hk", "zh-tw"}) {
        std::string path = std::string(OT_SOURCE_DIR) + "/resources/locales/agent-" + code + ".xml";
        auto source = data::DataFile::OpenReadOnlyFile(path);
        ASSERT_TRUE(source && source->isValid()) << path;
        Var document = xml::xmlToVar(source.get());
        agent::LocalisationTable table;
        ASSERT_TRUE(agent::readLocalisation(document, table)) << code;
        // A file is counted as the second layout whenever its tree has no <resources> member. The
        // check at the end requires both layouts to occur among the shipped files.
        layouts.insert(document.has("resources") ? "first" : "second");
        std::set<std::string> ids;
        for (const auto& [id, text] : table) {
            ids.insert(id);
            EXPECT_FALSE(text.empty()) << code << " " << id;
        }
        // The first file read sets the reference set. Each later file must match it exactly,
        // neither missing nor adding an identifier.
        if (identifiers.empty())
            identifiers = ids;
        EXPECT_EQ(ids, identifiers) << code;
        ++count;
    }
    EXPECT_EQ(count, 29u);
    EXPECT_EQ(layouts.size(), 2u);
}

} // namespace
