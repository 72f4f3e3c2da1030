/*
 * Tests the preference store and its property-list format. UserDefaults reads a domain's file
 * under the home's .config/preferences folder, keeps changes in memory, and on synchronize merges
 * in keys other writers saved and renames a temporary file into place beside a lock file. Other
 * tests cover domain-name checks, damaged files and the standard domain taken from the main
 * bundle. The XML parser and writer are also tested directly.
 */
#include <sys/stat.h>
#include <thread>

#include "UpdateTestSupport.h"
#include "sys/Preferences.h"
#include "sys/PropertyListFile.h"

using namespace updatetest;

namespace {

class PreferencesTest : public UpdateTestBase {
protected:
    std::string folder() const { return m_home + "/.config/preferences"; }
};

TEST_F(PreferencesTest, DomainFileRoundTrip) {
    // The text mixes XML-special characters, CR/LF, a tab, multi-byte UTF-8, a CDATA terminator
    // and entity-like text, so the writer has to escape each of them.
    const std::string text = "a<b>&c\"d'e\r\nf\tg \xC3\xBC \xF0\x9F\x98\x80 ]]> &amp;";
    {
        sys::UserDefaults defaults("com.example.round");
        defaults.setString("text", text);
        defaults.setBool("flag", true);
        defaults.setValue("count", Var(-42));
        defaults.setValue("ratio", Var(0.1));
        Var nested(Var::Dict);
        nested.member("list") = Var(Var::Array);
        nested.member("list").append(Var("x"));
        nested.member("list").append(Var(false));
        nested.member("empty") = Var(Var::Array);
        defaults.setValue("nested", nested);
        defaults.setString("key <&>", "v");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(defaults.filePath(), folder() + "/com.example.round.plist");
    }
    struct stat info {};
    ASSERT_EQ(::stat((folder() + "/com.example.round.plist").c_str(), &info), 0);
    // The domain file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the domain file and its lock file are left: the temporary file
    // was renamed.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"com.example.round.plist", "com.example.round.plist.lock"}));

    sys::UserDefaults reread("com.example.round");
    EXPECT_EQ(reread.stringValue("text"), text);
    EXPECT_EQ(reread.boolValue("flag"), std::optional<bool>(true));
    EXPECT_EQ(reread.value("count").integer(), -42);
    EXPECT_EQ(reread.value("ratio").real(), 0.1);
    EXPECT_EQ(reread.value("nested").get("list").arraySize(), 2u);
    EXPECT_EQ(reread.value("nested").get("list").back().boolean(), false);
    EXPECT_TRUE(reread.value("nested").get("empty").isArray());
    EXPECT_EQ(reread.stringValue("key <&>"), "v");
    // copyPreferenceValue reads straight from the file and gives null for a missing key or a
    // missing domain.
    EXPECT_EQ(sys::copyPreferenceValue("com.example.round", "text").string(), text);
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.round", "missing").isNull());
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.none", "text").isNull());
    EXPECT_FALSE(reread.boolValue("missing").has_value());

    // Removing a key and synchronizing drops only that key from the file.
    reread.remove("text");
    ASSERT_TRUE(reread.synchronize());
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.round", "text").isNull());
    EXPECT_EQ(sys::copyPreferenceValue("com.example.round", "count").integer(), -42);
}

TEST_F(PreferencesTest, SynchronizeKeepsKeysWrittenByOthers) {
    sys::UserDefaults first("com.example.shared");
    sys::UserDefaults second("com.example.shared");
    first.setBool("a", true);
    second.setBool("b", true);
    ASSERT_TRUE(first.synchronize());
    ASSERT_TRUE(second.synchronize());
    // Synchronizing merges: the second write keeps "a" from the first and loads it into the second
    // object. The first object sees "b" only after reload.
    EXPECT_TRUE(second.boolValue("a").value_or(false));
    first.reload();
    EXPECT_TRUE(first.boolValue("b").value_or(false));
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNoKey) {
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 6; ++thread) {
        // Each key is written by a new object, so each synchronize must merge with what is on
        // disk. 6 threads × 15 keys gives 90 only if no write erased another's.
        writers.emplace_back([thread] {
            for (int key = 0; key < 15; ++key) {
                sys::UserDefaults defaults("com.example.busy");
                defaults.setValue("k" + std::to_string(thread) + "_" + std::to_string(key),
                                  Var(key));
                defaults.synchronize();
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    sys::UserDefaults defaults("com.example.busy");
    int found = 0;
    for (int thread = 0; thread < 6; ++thread) {
        for (int key = 0; key < 15; ++key) {
            found += defaults.value("k" + std::to_string(thread) + "_" + std::to_string(key))
                         .isInteger();
        }
    }
    EXPECT_EQ(found, 90);
}

TEST_F(PreferencesTest, DomainNamesCannotLeaveThePreferencesFolder) {
    // "x..y" is refused too, even though it would stay inside the folder.
    for (const std::string domain : {"", ".", "..", "../escape", "a/b", "/tmp/abs", "x..y"}) {
        SCOPED_TRACE(domain);
        EXPECT_FALSE(sys::isValidPreferenceDomain(domain));
        sys::UserDefaults defaults(domain);
        defaults.setString("k", "v");
        EXPECT_FALSE(defaults.synchronize());
        // A refused domain has no file path, so nothing is written for it.
        EXPECT_EQ(defaults.filePath(), "");
        EXPECT_TRUE(sys::copyPreferenceValue(domain, "k").isNull());
    }
    EXPECT_FALSE(fs::exists(m_home + "/.config/escape.plist"));
    // The folder may exist but must stay empty.
    EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
    EXPECT_TRUE(sys::isValidPreferenceDomain("com.tavomobile.Orbela-Tandem"));
}

TEST_F(PreferencesTest, DamagedFileReadsAsEmptyDomain) {
    // A truncated file reads as an empty domain.
    writeFile(folder() + "/com.example.bad.plist", "<plist><dict><key>a</key><string>x");
    sys::UserDefaults defaults("com.example.bad");
    EXPECT_TRUE(defaults.value("a").isNull());
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.bad", "a").isNull());
    // Writing the domain sets the damaged file aside instead of losing it.
    defaults.setString("b", "y");
    ASSERT_TRUE(defaults.synchronize());
    // Synchronizing sets the damaged bytes aside unchanged under a ".damaged" name before writing
    // the new file.
    EXPECT_EQ(readFile(folder() + "/com.example.bad.plist.damaged"),
              "<plist><dict><key>a</key><string>x");
    EXPECT_EQ(sys::copyPreferenceValue("com.example.bad", "b").string(), "y");
}

TEST_F(PreferencesTest, StandardDomainIsTheMainBundleIdentifier) {
    std::string agent = makeStub(m_root + "/stage", "Agent.app", "com.example.agent", "agent");
    testsupport::changePlatform(m_platformScope,
                                [&](sys::PlatformContext& c) { c.mainBundlePath = agent; });
    // The standard domain is the main bundle's identifier. For a bundle without that information,
    // the test expects the fallback "test_update".
    EXPECT_EQ(sys::UserDefaults::standardDomain(), "com.example.agent");
    testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
        c.mainBundlePath = m_root + "/NoInfo.app";
    });
    EXPECT_EQ(sys::UserDefaults::standardDomain(), "test_update");
}

// One parser case. `valid` says whether parsing must give a non-null value.
struct PlistCase {
    const char* name;
    const char* text;
    bool valid;
};

TEST(PropertyListText, ReadsTheVocabularyAndRejectsDamage) {
    const PlistCase cases[] = {
        {"prolog, doctype, comments",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"x\"> ]>\n"
         "<!-- c --><plist version=\"1.0\"><dict><!-- c --><key>k</key><string>v</string></dict>"
         "</plist>",
         true},
        {"bare dict", "<dict><key>k</key><integer>+5</integer></dict>", true},
        {"references", "<plist><string>&lt;&#65;&#x42;&amp;</string></plist>", true},
        {"cdata", "<plist><string><![CDATA[<a>]]></string></plist>", true},
        {"data", "<plist><data>aGk=</data></plist>", true},
        {"self-closed", "<plist><array><dict/><array/><string/><true/></array></plist>", true},
        {"unknown entity", "<plist><string>&e;</string></plist>", false},
        {"nul reference", "<plist><string>&#0;</string></plist>", false},
        {"bad integer", "<plist><integer>12a</integer></plist>", false},
        {"bad base64", "<plist><data>a</data></plist>", false},
        {"unclosed", "<plist><dict><key>k</key>", false},
        {"mismatched", "<plist><string>x</real></plist>", false},
        {"dict without key", "<plist><dict><string>x</string></dict></plist>", false},
        {"unknown element", "<plist><thing/></plist>", false},
        {"trailing", "<plist><true/></plist><plist/>", false},
        {"empty", "", false},
    };
    for (const PlistCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(!sys::parsePropertyListText(test.text).isNull(), test.valid);
    }
    EXPECT_EQ(
        sys::parsePropertyListText("<plist><string>&lt;&#65;&#x42;&amp;</string></plist>").string(),
        "<AB&");
    EXPECT_EQ(sys::parsePropertyListText("<plist><data>aGk=</data></plist>").string(), "hi");
    // Deep nesting is refused, not followed down the stack.
    std::string deep = "<plist>";
    // 100000 nested arrays are refused with a null result rather than followed down the stack.
    for (int i = 0; i < 100000; ++i) {
        deep += "<array>";
    }
    EXPECT_TRUE(sys::parsePropertyListText(deep).isNull());
}

TEST(PropertyListText, WriterReplacesWhatXmlCannotCarry) {
    Var dict(Var::Dict);
    // A 5-byte string with a control byte and a byte that is not valid UTF-8. The writer replaces
    // each with the same three-byte sequence, and the other bytes stay as they were.
    dict.member("bad") = Var(std::string("a\x01"
                                         "b\xFF"
                                         "c",
                                         5));
    std::string text = sys::varToPropertyList(dict);
    EXPECT_EQ(sys::parsePropertyListText(text).get("bad").string(), "a\xEF\xBF\xBD"
                                                                    "b\xEF\xBF\xBD"
                                                                    "c");
    // A value that is not a dictionary is written as an empty dict document.
    EXPECT_EQ(sys::varToPropertyList(Var(5)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict/>\n"
              "</plist>\n");
}

} // namespace
