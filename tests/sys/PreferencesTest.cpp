/*
 * Tests the user defaults layer, which keeps each domain's values in a property-list file under
 * the home's .config/preferences folder, and the property-list readers and writer beneath it.
 * UserDefaults holds values in memory. synchronize() merges them with the file under a per-domain
 * lock file and renames a temporary file into place, so concurrent writers keep each other's keys.
 * Damaged files are set aside under numbered names rather than lost. Unreadable files and FIFOs
 * make writes fail without being touched, a link in place of the lock file is not followed, and
 * invalid domain names are refused.
 */
#include <sys/stat.h>
#include <thread>

#include "SysTestSupport.h"
#include "support/Unprivileged.h"
#include "sys/FileLock.h"
#include "sys/Preferences.h"
#include "sys/PropertyListFile.h"
#include "xml/PropertyList.h"

using data::Var;

using namespace systest;

namespace {

class PreferencesTest : public StubBundleTest {
protected:
    // The folder where each domain's <domain>.plist file and its <domain>.plist.lock file are
    // expected.
    std::string folder() const { return m_home + "/.config/preferences"; }
};

TEST_F(PreferencesTest, DomainFileRoundTrip) {
    // Covers XML markup characters, CR LF, tab, multi-byte UTF-8, a CDATA end marker and an
    // already-escaped entity, all of which must come back byte for byte.
    const std::string text = "a<b>&c\"d'e\r\nf\tg \xC3\xBC \xF0\x9F\x98\x80 ]]> &amp;";
    {
        // The object goes out of scope before the file is checked, so the checks below rely only
        // on what was written.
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
        // Markup characters in a key must be escaped just as they are in values.
        defaults.setString("key <&>", "v");
        ASSERT_TRUE(defaults.synchronize().ok());
        EXPECT_EQ(defaults.filePath(), folder() + "/com.example.round.plist");
    }
    struct stat info {};
    ASSERT_EQ(::stat((folder() + "/com.example.round.plist").c_str(), &info), 0);
    // The file is readable and writable by its owner only.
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
    // copyPreferenceValue reads one key of a domain by name, without a UserDefaults object.
    EXPECT_EQ(sys::copyPreferenceValue("com.example.round", "text").string(), text);
    // A missing key and a missing domain both give Null.
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.round", "missing").isNull());
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.none", "text").isNull());
    // boolValue tells a missing key apart from false by returning no value at all.
    EXPECT_FALSE(reread.boolValue("missing").has_value());

    // The removal reaches the file only after synchronize, and the other keys, such as count,
    // stay.
    reread.remove("text");
    ASSERT_TRUE(reread.synchronize().ok());
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.round", "text").isNull());
    EXPECT_EQ(sys::copyPreferenceValue("com.example.round", "count").integer(), -42);
}

TEST_F(PreferencesTest, SynchronizeKeepsKeysWrittenByOthers) {
    // Two objects on one domain, neither of which knows about the other's change.
    sys::UserDefaults first("com.example.shared");
    sys::UserDefaults second("com.example.shared");
    first.setBool("a", true);
    second.setBool("b", true);
    ASSERT_TRUE(first.synchronize().ok());
    // second's synchronize keeps a, written by first, and also brings a into second's memory.
    // first sees b only after reload().
    ASSERT_TRUE(second.synchronize().ok());
    EXPECT_TRUE(second.boolValue("a").value_or(false));
    first.reload();
    EXPECT_TRUE(first.boolValue("b").value_or(false));
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNoKey) {
    std::vector<std::thread> writers;
    // Each of 6 threads writes 15 keys, each through a new object and its own synchronize, so all
    // 90 keys must survive the lock and the merge.
    for (int thread = 0; thread < 6; ++thread) {
        writers.emplace_back([thread] {
            for (int key = 0; key < 15; ++key) {
                sys::UserDefaults defaults("com.example.busy");
                defaults.setValue("k" + std::to_string(thread) + "_" + std::to_string(key),
                                  Var(key));
                // The result is not checked here; the count below shows whether every write
                // landed.
                defaults.synchronize().ok();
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
    // Empty names, dot names, parent steps, slashes, absolute paths and a doubled dot inside a
    // name are all refused.
    for (const std::string domain : {"", ".", "..", "../escape", "a/b", "/tmp/abs", "x..y"}) {
        SCOPED_TRACE(domain);
        EXPECT_FALSE(sys::isValidPreferenceDomain(domain));
        sys::UserDefaults defaults(domain);
        defaults.setString("k", "v");
        EXPECT_FALSE(defaults.synchronize().ok());
        // An invalid domain has no file path at all, so nothing can be written through it.
        EXPECT_EQ(defaults.filePath(), "");
        EXPECT_TRUE(sys::copyPreferenceValue(domain, "k").isNull());
    }
    // Neither the parent folder nor the preferences folder gains a file.
    EXPECT_FALSE(fs::exists(m_home + "/.config/escape.plist"));
    EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
    // A reverse-domain name with a hyphen is accepted.
    EXPECT_TRUE(sys::isValidPreferenceDomain("com.tavomobile.Orbela-Tandem"));
}

TEST_F(PreferencesTest, DamagedFileReadsAsEmptyDomain) {
    // A cut-off document.
    writeFile(folder() + "/com.example.bad.plist", "<plist><dict><key>a</key><string>x");
    sys::UserDefaults defaults("com.example.bad");
    // The damaged file reads as an empty domain, both through an object and by key.
    EXPECT_TRUE(defaults.value("a").isNull());
    EXPECT_TRUE(sys::copyPreferenceValue("com.example.bad", "a").isNull());
    // Writing the domain sets the damaged file aside instead of losing it.
    defaults.setString("b", "y");
    ASSERT_TRUE(defaults.synchronize().ok());
    // The damaged bytes are kept unchanged next to the newly written file.
    EXPECT_EQ(readFile(folder() + "/com.example.bad.plist.damaged"),
              "<plist><dict><key>a</key><string>x");
    EXPECT_EQ(sys::copyPreferenceValue("com.example.bad", "b").string(), "y");
}

TEST_F(PreferencesTest, EveryDamagedCopyIsKeptUnderANameOfItsOwn) {
    const std::string file = folder() + "/com.example.bad.plist";
    const char* const damage[] = {"<plist><dict><key>a</key>", "<plist><integer>1x</integer>",
                                  "not xml at all"};
    // The first copy takes .damaged and later ones take -2 and -3, so no earlier copy is
    // overwritten.
    const char* const aside[] = {".damaged", ".damaged-2", ".damaged-3"};
    for (size_t i = 0; i < std::size(damage); ++i) {
        writeFile(file, damage[i]);
        sys::UserDefaults defaults("com.example.bad");
        defaults.setString("round", std::to_string(i));
        ASSERT_TRUE(defaults.synchronize().ok());
    }
    for (size_t i = 0; i < std::size(damage); ++i)
        EXPECT_EQ(readFile(file + aside[i]), damage[i]);
    // The last round wrote "2", so the file now in place is the one written after the third
    // damage.
    EXPECT_EQ(sys::copyPreferenceValue("com.example.bad", "round").string(), "2");
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsLeftAloneAndWritingFails) {
    const std::string file = folder() + "/com.example.locked.plist";
    Var values(Var::Dict);
    values.member("a") = Var("x");
    const std::string text = sys::varToPropertyList(values);
    writeFile(file, text);
    ASSERT_TRUE(testsupport::giveToUnprivileged(m_root));
    // 0755 on the root lets the unprivileged child reach the folder, while mode 0 on the file
    // keeps the child from reading it.
    ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    // As an unprivileged user: permissions do not stop root.
    int status = testsupport::runUnprivileged(m_root, [] {
        sys::UserDefaults defaults("com.example.locked");
        defaults.setString("b", "y");
        // The child reports 0 only when synchronize fails.
        return defaults.synchronize().ok() ? 1 : 0;
    });
    if (status == testsupport::kFolderUnreachable)
        GTEST_SKIP() << "the unprivileged user cannot reach the test's folder";
    EXPECT_EQ(status, 0);
    ::chmod(file.c_str(), 0600);
    // Mode 0600 is restored so the test can read the file. Its contents are unchanged, and since
    // an unreadable file is not taken for a damaged one, nothing was set aside.
    EXPECT_EQ(readFile(file), text);
    EXPECT_FALSE(fs::exists(file + ".damaged"));
}

TEST_F(PreferencesTest, AFifoInPlaceOfTheFileIsNotWaitedOn) {
    fs::create_directories(folder());
    const std::string file = folder() + "/com.example.fifo.plist";
    // A FIFO with no writer sits in place of the domain file.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // In a child that an alarm ends, so that a reader that blocks fails the
    // test instead of hanging the suite.
    int status = testsupport::runInChild(
        [] {
            // Reading must give Null and writing must fail rather than wait for a writer. The
            // codes 1 and 2 name the step that went wrong.
            if (!sys::copyPreferenceValue("com.example.fifo", "a").isNull())
                return 1;
            sys::UserDefaults defaults("com.example.fifo");
            defaults.setString("a", "x");
            return defaults.synchronize().ok() ? 2 : 0;
        },
        false, 20);
    EXPECT_EQ(status, 0);
    struct stat info {};
    // lstat looks at the FIFO itself, so the check shows the failed write did not replace it.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(PreferencesTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    fs::create_directories(folder());
    const std::string target = m_root + "/elsewhere";
    // The link's target does not exist, so a lock that followed the link would create it.
    fs::create_symlink(target, folder() + "/com.example.link.plist.lock");
    sys::UserDefaults defaults("com.example.link");
    defaults.setString("a", "x");
    // The lock file is made without going through the link, and the write still succeeds.
    EXPECT_TRUE(defaults.synchronize().ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)))
        << "the lock created a file through the link";
    EXPECT_EQ(sys::UserDefaults("com.example.link").stringValue("a"), "x");
}

// Another writer that keeps the domain locked is waited for only so long:
// synchronize() reports failure, the change stays in memory, and the next
// call writes it once the lock is free.
TEST_F(PreferencesTest, AWriterThatKeepsTheLockIsWaitedForOnlySoLong) {
    fs::create_directories(folder());
    auto holder = std::make_unique<sys::FileLock>(folder() + "/com.example.held.plist.lock");
    // A zero wait either takes the lock at once or does not take it at all.
    ASSERT_EQ(holder->lockWithin(std::chrono::milliseconds(0)), sys::FileLock::Wait::Locked);
    // The second argument bounds how long synchronize waits for the lock.
    sys::UserDefaults defaults("com.example.held", std::chrono::milliseconds(200));
    defaults.setString("a", "x");
    // After the 200 ms wait the result is ETIMEDOUT, the value stays in memory and no domain file
    // is created.
    EXPECT_EQ(defaults.synchronize().errorNumber(), ETIMEDOUT);
    EXPECT_EQ(defaults.stringValue("a"), "x");
    EXPECT_FALSE(fs::exists(folder() + "/com.example.held.plist"));

    // Destroying the holder frees the lock, so the same object now writes the change it kept.
    holder.reset();
    EXPECT_TRUE(defaults.synchronize().ok());
    EXPECT_EQ(sys::UserDefaults("com.example.held").stringValue("a"), "x");
}

TEST_F(PreferencesTest, StandardDomainIsTheMainBundleIdentifier) {
    // A stub bundle made with the identifier com.example.agent.
    std::string agent = makeStub(m_root + "/stage", "Agent.app", "com.example.agent", "agent");
    testsupport::changePlatform(m_platformScope,
                                [&](sys::PlatformContext& c) { c.mainBundlePath = agent; });
    EXPECT_EQ(sys::UserDefaults::standardDomain(), "com.example.agent");
    testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
        // With mainBundlePath at m_root/NoInfo.app, which the test never creates, the standard
        // domain is test_sys.
        c.mainBundlePath = m_root + "/NoInfo.app";
    });
    EXPECT_EQ(sys::UserDefaults::standardDomain(), "test_sys");
}

// One row of the reader table: a name for the trace, the text, and whether it must parse.
struct PlistCase {
    const char* name;
    const char* text;
    bool valid;
};

TEST(PropertyListText, ReadsTheVocabularyAndRejectsDamage) {
    // The valid rows cover a byte order mark, a prolog, a doctype with an internal subset,
    // comments, a bare dict root, character references, CDATA, base64 data and empty elements. The
    // invalid rows cover undeclared entities, a NUL reference, bad numbers and base64, unclosed or
    // mismatched tags, a dict value without a key, unknown elements, trailing content and empty
    // text.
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
    // References resolve to their characters, and data decodes to its bytes, returned as a string.
    EXPECT_EQ(
        sys::parsePropertyListText("<plist><string>&lt;&#65;&#x42;&amp;</string></plist>").string(),
        "<AB&");
    EXPECT_EQ(sys::parsePropertyListText("<plist><data>aGk=</data></plist>").string(), "hi");
    // Deep nesting is refused, not followed down the stack.
    std::string deep = "<plist>";
    // 100,000 open arrays with no closing tags.
    for (int i = 0; i < 100000; ++i) {
        deep += "<array>";
    }
    EXPECT_TRUE(sys::parsePropertyListText(deep).isNull());
}

// Every reader of property lists gives a value element one meaning: the
// lenient and the strict mode of the one reader, the platform layer's text
// reader and a preference file alike. A malformed value makes the whole
// document malformed (Null), never a guessed value.
TEST_F(PreferencesTest, DataAndScalarsMeanTheSameInEveryReader) {
    struct Case {
        const char* element;
        Var value; // Null: the document is malformed
    };
    // Base64 may hold blanks and line breaks but needs its padding and must end there. Integers
    // allow blanks and one sign but no other text and no overflow, and reals allow blanks and
    // exponents. true must be empty, string blanks are kept and a date is read as its text. An
    // unknown element makes the whole document Null.
    const Case cases[] = {
        {"<data>aGVs bG8=</data>", Var("hello")},
        {"<data>\n\taGVs\r\n  bG8=\n</data>", Var("hello")},
        {"<data>aGVsbG8</data>", Var()},
        {"<data>QUJD\nRA==</data>", Var("ABCD")},
        {"<data/>", Var("")},
        {"<data>aGVs*bG8=</data>", Var()},
        {"<data>aGVsbG8=aGk=</data>", Var()},
        {"<data>a</data>", Var()},
        {"<integer>12abc</integer>", Var()},
        {"<integer>abc</integer>", Var()},
        {"<integer/>", Var()},
        {"<integer> -12\n</integer>", Var(-12)},
        {"<integer>+7</integer>", Var(7)},
        {"<integer>+-7</integer>", Var()},
        {"<integer>99999999999999999999</integer>", Var()},
        {"<real>2.5e3</real>", Var(2500.0)},
        {"<real> -0.5 </real>", Var(-0.5)},
        {"<real>1.5x</real>", Var()},
        {"<real></real>", Var()},
        {"<true/>", Var(true)},
        {"<true>yes</true>", Var()},
        {"<string> a&amp;b </string>", Var(" a&b ")},
        {"<date>2020-01-01T00:00:00Z</date>", Var("2020-01-01T00:00:00Z")},
        {"<thing>1</thing>", Var()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // Each element becomes the value of key v in an otherwise whole document, which is also
        // written as a domain file for the preference reader.
        const std::string document =
            std::string("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>v</key>") +
            c.element + "</dict></plist>\n";
        writeFile(folder() + "/com.example.table.plist", document);
        const Var read[] = {
            xml::parsePropertyList(document.data(), document.size()),
            xml::parsePropertyList(document.data(), document.size(), xml::PropertyListMode::Strict),
            sys::parsePropertyListText(document),
        };
        for (const Var& dict : read) {
            if (c.value.isNull()) {
                EXPECT_TRUE(dict.isNull());
            } else {
                ASSERT_TRUE(dict.isDict());
                // On a mismatch, the kind of the value that was read is printed.
                EXPECT_TRUE(dict.get("v") == c.value) << dict.get("v").kind();
            }
        }
        EXPECT_TRUE(sys::copyPreferenceValue("com.example.table", "v") == c.value);
    }
}

// The modes differ only in what they take of a document that is not whole.
TEST(PropertyListModes, LenientTakesWhatWasBuiltStrictOnlyAWholeDocument) {
    struct Case {
        const char* text;
        bool lenient; // gives a Dict
        bool strict;  // gives a value
    };
    // Lenient gives a Dict once a dict was built, even when the document is cut off or closes with
    // the wrong tag. It only ever gives a Dict, so an array root counts as false. Strict needs the
    // whole document but takes any root. A key without a value, or text inside a dict, fails in
    // both modes.
    const Case cases[] = {
        {"<plist><dict><key>a</key><string>x</string></dict></plist>", true, true},
        {"<plist><dict><key>a</key><string>x</string>", true, false},
        {"<plist><dict><key>a</key><string>x</string></dict></real>", true, false},
        {"<plist><array><true/></array></plist>", false, true},
        {"<plist><dict><key>a</key></dict></plist>", false, false},
        {"<plist><dict>text<key>a</key><true/></dict></plist>", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(xml::parsePropertyList(text.data(), text.size()).isDict(), c.lenient);
        EXPECT_EQ(!xml::parsePropertyList(text.data(), text.size(), xml::PropertyListMode::Strict)
                       .isNull(),
                  c.strict);
    }
}

TEST_F(PreferencesTest, NoDtdOrExternalEntityIsEverRead) {
    writeFile(m_root + "/secret.txt", "SECRET");
    writeFile(m_root + "/plist.dtd", "<!ENTITY d \"FROM-DTD\">");
    // One document takes an entity from an external DTD, and the other declares an external entity
    // pointing at the secret file.
    const std::string documents[] = {
        "<!DOCTYPE plist SYSTEM \"file://" + m_root +
            "/plist.dtd\"><plist><dict><key>v</key><string>a&d;</string></dict></plist>",
        "<!DOCTYPE plist [<!ENTITY s SYSTEM \"file://" + m_root +
            "/secret.txt\">]><plist><dict><key>v</key><string>a&s;</string></dict></plist>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        writeFile(folder() + "/com.example.dtd.plist", document);
        Var value = sys::copyPreferenceValue("com.example.dtd", "v");
        // Null is an accepted outcome, but any string that is read must hold neither file's text.
        if (!value.isNull()) {
            ASSERT_TRUE(value.isString());
            EXPECT_EQ(value.string().find("FROM-DTD"), std::string::npos);
            EXPECT_EQ(value.string().find("SECRET"), std::string::npos);
        }
    }
}

TEST(PropertyListText, WriterReplacesWhatXmlCannotCarry) {
    Var dict(Var::Dict);
    // Five bytes, including a control byte and a byte that is never valid in UTF-8, neither of
    // which XML can carry.
    dict.member("bad") = Var(std::string("a\x01"
                                         "b\xFF"
                                         "c",
                                         5));
    std::string text = sys::varToPropertyList(dict);
    // Each of the two bad bytes becomes the UTF-8 replacement character, and the text around them
    // stays as it was.
    EXPECT_EQ(sys::parsePropertyListText(text).get("bad").string(), "a\xEF\xBF\xBD"
                                                                    "b\xEF\xBF\xBD"
                                                                    "c");
    // A root that is not a Dict is written as an empty dict document.
    EXPECT_EQ(sys::varToPropertyList(Var(5)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict/>\n"
              "</plist>\n");
}

} // namespace
