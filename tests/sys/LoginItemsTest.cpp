/*
 * Tests the login items layer, which lists XDG autostart .desktop entries and removes them by
 * index or by a listed item. Entries are merged from the user's autostart folder and the folders
 * named by XDG_CONFIG_DIRS, and the first folder to hold a name claims it. A Hidden=true entry
 * deletes its name. Removing a plain user entry deletes its file. Removing an entry that a system
 * entry would replace, or one found only in a system folder, writes a Hidden=true override into
 * the user folder instead and leaves the system folders untouched. Some cases run in an
 * unprivileged child so that permission bits take effect.
 */
#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AgentTestSupport.h"
#include "support/Unprivileged.h"
#include "sys/FileUrl.h"
#include "sys/LoginItemsAE.h"
#include "sys/Text.h"

using data::Var;

using namespace agenttest;

namespace {

class LoginItems : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Two system folders of the test's own, so that the machine's
        // /etc/xdg never shows up in a list.
        setEnv("XDG_CONFIG_DIRS", systemFolder(1) + ":" + systemFolder(2));
    }
    // The number picks xdg1 or xdg2, which SetUp puts into XDG_CONFIG_DIRS in that order.
    std::string systemFolder(int number) const { return root() + "/xdg" + std::to_string(number); }
    std::string systemAutostart(int number) const { return systemFolder(number) + "/autostart"; }

    // Every entry gets the same group header and Type line, so a test only supplies the keys it
    // cares about.
    void entry(const std::string& file, const std::string& body) {
        writeText(autostart() + "/" + file, "[Desktop Entry]\nType=Application\n" + body);
    }
    void systemEntry(int number, const std::string& file, const std::string& body) {
        writeText(systemAutostart(number) + "/" + file,
                  "[Desktop Entry]\nType=Application\n" + body);
    }
    // Contents of a system autostart folder, compared before and after a removal to show the
    // system files were left as they were.
    std::map<std::string, std::string> snapshot(int number) {
        return folderSnapshot(systemAutostart(number));
    }
    // The "URL" texts of the listed items ("-" for an item without one).
    std::vector<std::string> urls() {
        Var items;
        EXPECT_EQ(LIAECopyLoginItems(items), 0);
        std::vector<std::string> result;
        // An item without a URL string shows as "-", so the vector keeps one slot per listed item.
        for (const Var& item : items.array())
            result.push_back(item.get("URL").isString() ? item.get("URL").string() : "-");
        return result;
    }
};

TEST_F(LoginItems, MissingFolderIsAnEmptyListAndEmptyFolderToo) {
    // Starting from a Dict shows that the listing replaces the value with an Array even when there
    // is nothing to list.
    Var items(Var::Dict);
    EXPECT_EQ(LIAECopyLoginItems(items), 0);
    ASSERT_TRUE(items.isArray());
    EXPECT_EQ(items.arraySize(), 0u);
    // An existing but empty folder lists the same as a missing one.
    fs::create_directories(autostart());
    EXPECT_EQ(LIAECopyLoginItems(items), 0);
    EXPECT_EQ(items.arraySize(), 0u);
}

TEST_F(LoginItems, UnreadableFolderGivesNonZeroStatus) {
    // A regular file where the folder should be cannot be listed by anybody.
    writeText(autostart(), "not a folder");
    // Starting from an Array shows that a failed listing leaves Null rather than the old value.
    Var items(Var::Array);
    EXPECT_NE(LIAECopyLoginItems(items), 0);
    EXPECT_TRUE(items.isNull());
    // Removal needs the listing too, so it fails as well and the regular file stays in place.
    EXPECT_NE(LIAERemove(0), 0);
    EXPECT_TRUE(fs::is_regular_file(autostart()));
}

TEST_F(LoginItems, FolderWithoutReadPermissionGivesNonZeroStatus) {
    entry("a.desktop", "Exec=/usr/bin/a\n");
    // Mode 0 makes the folder unlistable, and 0755 on the root lets the unprivileged child reach
    // it.
    ASSERT_EQ(::chmod(autostart().c_str(), 0), 0);
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    // As an unprivileged user: permissions do not stop root.
    int status = testsupport::runUnprivileged(root(), [] {
        Var items;
        // The child reports 0 only when the listing fails.
        return LIAECopyLoginItems(items) != 0 ? 0 : 1;
    });
    // kFolderUnreachable means the child could not get to the folder at all, so the case cannot be
    // judged.
    if (status == testsupport::kFolderUnreachable)
        GTEST_SKIP() << "the unprivileged user cannot reach the test's folder";
    EXPECT_EQ(status, 0);
}

TEST_F(LoginItems, ListsRegularDesktopFilesInByteOrderWithoutDeletedEntries) {
    // Order is by bytes: "B" sorts before "a", and a name whose first byte lies above the ASCII
    // range comes last.
    entry("b.desktop", "Exec=/opt/b\n");
    entry("B.desktop", "Exec=/opt/B\n");
    entry("a.desktop", "Exec=/opt/a\n");
    entry("\xc3\xa9.desktop", "Exec=/opt/e\n");
    // Hidden=true drops an entry and Hidden=false keeps it. notes.txt lacks the .desktop suffix
    // and folder.desktop is a directory, so neither is listed.
    entry("deleted.desktop", "Exec=/opt/deleted\nHidden=true\n");
    entry("kept.desktop", "Exec=/opt/kept\nHidden=false\n");
    entry("notes.txt", "Exec=/opt/notes\n");
    fs::create_directories(autostart() + "/folder.desktop");
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///opt/B", "file:///opt/a", "file:///opt/b",
                                                "file:///opt/kept", "file:///opt/e"}));
}

TEST_F(LoginItems, UrlIsTheProgramOrItsBundle) {
    struct Case {
        const char* file;
        const char* exec; // nullptr: no Exec key
        const char* url;  // "-": no URL
    };
    // The bundle folders used by cases 01 and 02 exist on disk under the test root.
    std::string apps = root() + "/Apps";
    fs::create_directories(apps + "/Orbela Tandem Agent.app/Contents/MacOS");
    std::string bundleUrl = "file://" + fs::path(apps).string() + "/Orbela%20Tandem%20Agent.app/";
    std::string quotedExec =
        "\"" + apps + "/Orbela Tandem Agent.app/Contents/MacOS/Orbela Tandem Agent\" --flag %u";
    std::string escapedExec = "\"" + apps + "/Orbela\\sTandem\\sAgent.app/Contents/MacOS/x\"";
    // A program directly inside Contents/MacOS of a .app gives the bundle URL with a trailing
    // slash (01, and 02 where \s reads as a blank). Only the first word of Exec counts (03, 11),
    // and a bare name is looked up in PATH (08). A missing, empty or unbalanced Exec gives no URL
    // (05 to 07). Any other path inside a bundle gives the path itself (09, 10).
    const Case cases[] = {
        {"01.desktop", quotedExec.c_str(), bundleUrl.c_str()},
        {"02.desktop", escapedExec.c_str(), bundleUrl.c_str()},
        {"03.desktop", "/usr/bin/env FOO=1 bar", "file:///usr/bin/env"},
        {"04.desktop", "\"/opt/with \\\"quote\\\"\" x", "file:///opt/with%20%22quote%22"},
        {"05.desktop", nullptr, "-"},
        {"06.desktop", "", "-"},
        {"07.desktop", "\"/opt/unbalanced", "-"},
        {"08.desktop", "sh -c true", "file:///usr/bin/sh"},
        {"09.desktop", "/x/Thing.app/Contents/Resources/run",
         "file:///x/Thing.app/Contents/Resources/run"},
        {"10.desktop", "/x/Thing.app/Contents/MacOS", "file:///x/Thing.app/Contents/MacOS"},
        {"11.desktop", "/x/Orbela Tandem Agent.app/", "file:///x/Orbela"},
    };
    // A fixed PATH makes case 08 resolve the same way on every machine.
    setEnv("PATH", "/usr/bin:/bin");
    // The file names 01 to 11 sort in case order, so got[i] lines up with cases[i].
    for (const Case& c : cases)
        entry(c.file, c.exec ? std::string("Exec=") + c.exec + "\n" : std::string("Name=x\n"));
    std::vector<std::string> got = urls();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].url) << cases[i].file;
}

// Blanks around '=' and around a line are not part of a key or value, and
// neither is the CR of a CR LF line end.
TEST_F(LoginItems, BlanksAndCarriageReturnsAroundKeysAndValuesDoNotCount) {
    // The last case's Hidden key still deletes its entry despite the blank before '=', so it has
    // no URL. The third case's X-Login-Hidden is read despite its blanks.
    const std::pair<const char*, const char*> cases[] = {
        {"Exec=/opt/a\r\n", "file:///opt/a"},
        {"  Exec \t=\t /opt/b \t\r\n", "file:///opt/b"},
        {"Exec=/opt/c\r\nX-Login-Hidden = true \r\n", "file:///opt/c"},
        {"Exec=/opt/d\r\r\n", "file:///opt/d"},
        {"Exec=\"/opt/e \"\r\n", "file:///opt/e%20"}, // quoted blanks stay
        {"Hidden =true\r\nExec=/opt/f\r\n", nullptr},
    };
    // Bumping the first character gives the names 0.desktop to 5.desktop, which keeps the files in
    // case order.
    char name[] = "0.desktop";
    for (const auto& [body, url] : cases) {
        entry(name, body);
        ++name[0];
    }
    // Deleted entries are not listed, so only the cases with a URL are expected.
    std::vector<std::string> expected;
    for (const auto& [body, url] : cases) {
        if (url)
            expected.push_back(url);
    }
    EXPECT_EQ(urls(), expected);
    Var items;
    ASSERT_EQ(LIAECopyLoginItems(items), 0);
    std::vector<bool> hidden;
    for (const Var& item : items.array())
        hidden.push_back(item.get("Hidden").boolean());
    // Only the third entry carries X-Login-Hidden = true, and the deleted sixth entry is not in
    // the list.
    EXPECT_EQ(hidden, (std::vector<bool>{false, false, true, false, false}));
}

TEST_F(LoginItems, HiddenComesFromXLoginHidden) {
    entry("a.desktop", "Exec=/opt/a\nX-Login-Hidden=true\n");
    entry("b.desktop", "Exec=/opt/b\n");
    entry("c.desktop", "Exec=/opt/c\nX-Login-Hidden=false\n");
    // Keys of other groups do not count.
    entry("d.desktop", "Exec=/opt/d\n[Desktop Action x]\nX-Login-Hidden=true\nHidden=true\n");
    Var items;
    ASSERT_EQ(LIAECopyLoginItems(items), 0);
    std::vector<bool> hidden;
    for (const Var& item : items.array()) {
        ASSERT_TRUE(item.get("Hidden").isBool());
        // Each item has exactly two members, URL and Hidden.
        EXPECT_EQ(item.memberCount(), 2u);
        hidden.push_back(item.get("Hidden").boolean());
    }
    // d is listed and not hidden, because the Hidden and X-Login-Hidden keys under [Desktop Action
    // x] do not count.
    EXPECT_EQ(hidden, (std::vector<bool>{true, false, false, false}));
}

TEST_F(LoginItems, RemoveDeletesTheEntryAtTheIndexOfTheList) {
    entry("a.desktop", "Exec=/opt/a\n");
    entry("b.desktop", "Exec=/opt/b\nHidden=true\n");
    entry("c.desktop", "Exec=/opt/c\n");
    entry("d.desktop", "Exec=/opt/d\n");
    // Index 1 is c: the deleted entry b is not part of the list.
    EXPECT_EQ(LIAERemove(1), 0);
    EXPECT_FALSE(fs::exists(autostart() + "/c.desktop"));
    // The deleted entry is not part of the list, so its file is kept.
    EXPECT_TRUE(fs::exists(autostart() + "/b.desktop"));
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///opt/a", "file:///opt/d"}));

    // With two items left, index 2 is past the end and -1 is before the start, so neither call
    // removes anything.
    EXPECT_NE(LIAERemove(2), 0);
    EXPECT_NE(LIAERemove(-1), 0);
    EXPECT_EQ(urls().size(), 2u);
}

TEST_F(LoginItems, SystemFoldersMergeFirstFolderWinsAndHiddenDeletesTheName) {
    entry("a.desktop", "Exec=/user/a\n");
    systemEntry(1, "a.desktop", "Exec=/xdg1/a\n");
    systemEntry(1, "b.desktop", "Exec=/xdg1/b\n");
    systemEntry(2, "b.desktop", "Exec=/xdg2/b\n");
    systemEntry(2, "c.desktop", "Exec=/xdg2/c\n");
    // A user entry with Hidden=true deletes the name for this user.
    entry("d.desktop", "Hidden=true\n");
    systemEntry(1, "d.desktop", "Exec=/xdg1/d\n");
    // An earlier system folder's Hidden=true wins over a later visible one.
    systemEntry(1, "e.desktop", "Exec=/xdg1/e\nHidden=true\n");
    systemEntry(2, "e.desktop", "Exec=/xdg2/e\n");
    // A later folder cannot hide what an earlier one shows.
    systemEntry(1, "f.desktop", "Exec=/xdg1/f\n");
    systemEntry(2, "f.desktop", "Exec=/xdg2/f\nHidden=true\n");
    // Something that is not a regular file claims no name.
    fs::create_directories(autostart() + "/g.desktop");
    systemEntry(2, "g.desktop", "Exec=/xdg2/g\n");
    // The list follows name order over the merged folders rather than grouping by folder. a comes
    // from the user and b from xdg1 over xdg2, while c exists only in xdg2. d and e are deleted, f
    // is shown by xdg1, and g comes from xdg2 because the user's g.desktop is a folder.
    EXPECT_EQ(urls(),
              (std::vector<std::string>{"file:///user/a", "file:///xdg1/b", "file:///xdg2/c",
                                        "file:///xdg1/f", "file:///xdg2/g"}));

    // Without a user folder the system folders are still listed.
    fs::remove_all(autostart());
    // With the user folder gone, xdg1's a comes back, and d is listed because the user no longer
    // deletes it. e stays deleted by xdg1.
    EXPECT_EQ(urls(),
              (std::vector<std::string>{"file:///xdg1/a", "file:///xdg1/b", "file:///xdg2/c",
                                        "file:///xdg1/d", "file:///xdg1/f", "file:///xdg2/g"}));
}

TEST_F(LoginItems, SystemFoldersComeFromXdgConfigDirs) {
    struct Case {
        const char* value; // nullptr: unset
        std::vector<std::string> folders;
    };
    // Unset and empty both fall back to /etc/xdg. Relative and empty parts are dropped, and extra
    // or trailing slashes are trimmed. A value with only relative parts gives no folders at all
    // rather than the fallback.
    const Case cases[] = {
        {nullptr, {"/etc/xdg/autostart"}},
        {"", {"/etc/xdg/autostart"}},
        {"/a/:relative::/b//", {"/a/autostart", "/b/autostart"}},
        {"relative", {}},
    };
    for (const Case& c : cases) {
        if (c.value)
            setEnv("XDG_CONFIG_DIRS", c.value);
        else
            tempHome().unset("XDG_CONFIG_DIRS");
        EXPECT_EQ(sys::systemAutostartFolders(), c.folders) << (c.value ? c.value : "unset");
    }
}

TEST_F(LoginItems, RemovingASystemItemHidesItForTheUserOnly) {
    systemEntry(2, "agent.desktop", "Exec=/xdg2/agent\n");
    systemEntry(2, "other.desktop", "Exec=/xdg2/other\n");
    auto before = snapshot(2);
    ASSERT_EQ(urls(), (std::vector<std::string>{"file:///xdg2/agent", "file:///xdg2/other"}));

    // agent comes only from xdg2, so removing it writes a Hidden=true override into the user
    // folder instead of deleting the system file.
    EXPECT_EQ(LIAERemove(0), 0);
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///xdg2/other"}));
    std::string override = readText(autostart() + "/agent.desktop");
    EXPECT_NE(override.find("\nHidden=true\n"), std::string::npos) << override;
    EXPECT_EQ(snapshot(2), before);

    // The name is gone for good: nothing more to remove, nothing rewritten.
    // A rewrite, even of the same bytes, would give the file a new inode.
    struct stat written {};
    ASSERT_EQ(::stat((autostart() + "/agent.desktop").c_str(), &written), 0);
    // Only other is listed now, so index 1 is past the end and the result is
    // kLoginItemsNoSuchObject.
    EXPECT_EQ(LIAERemove(1), kLoginItemsNoSuchObject);
    EXPECT_EQ(readText(autostart() + "/agent.desktop"), override);
    struct stat after {};
    ASSERT_EQ(::stat((autostart() + "/agent.desktop").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, written.st_ino);
    EXPECT_EQ(snapshot(2), before);
}

// The user's folder may be the system folder itself, reached through a link
// or another spelling of its path: its entries are system files then, which
// removal never writes or deletes.
TEST_F(LoginItems, AUserFolderThatIsASystemFolderIsNeverWritten) {
    systemEntry(1, "agent.desktop", "Exec=/xdg1/agent\n");
    systemEntry(2, "other.desktop", "Exec=/xdg2/other\n");
    fs::create_directories(fs::path(autostart()).parent_path());
    // The user's autostart folder becomes a link to xdg2's, and XDG_CONFIG_DIRS spells xdg2 with
    // an extra "./". Only resolving both paths shows they are the same folder.
    fs::create_directory_symlink(systemAutostart(2), autostart());
    setEnv("XDG_CONFIG_DIRS", systemFolder(1) + ":" + root() + "/./xdg2");
    auto before1 = snapshot(1);
    auto before2 = snapshot(2);
    ASSERT_EQ(urls(), (std::vector<std::string>{"file:///xdg1/agent", "file:///xdg2/other"}));

    // Removing agent would need an override in the user folder, which is really xdg2, and other is
    // a file of xdg2 itself. Both removals give kLoginItemsPermErr.
    EXPECT_EQ(LIAERemove(0), kLoginItemsPermErr);
    EXPECT_EQ(LIAERemove(1), kLoginItemsPermErr);
    EXPECT_EQ(snapshot(1), before1);
    EXPECT_EQ(snapshot(2), before2);
}

TEST_F(LoginItems, RemovingAUserItemThatShadowsASystemOneWritesAnOverride) {
    entry("agent.desktop", "Exec=/user/agent\n");
    systemEntry(1, "agent.desktop", "Exec=/xdg1/agent\n");
    auto before = snapshot(1);
    ASSERT_EQ(urls(), (std::vector<std::string>{"file:///user/agent"}));

    EXPECT_EQ(LIAERemove(0), 0);
    // Deleting the user's entry would bring the system one back.
    ASSERT_TRUE(fs::is_regular_file(autostart() + "/agent.desktop"));
    EXPECT_NE(readText(autostart() + "/agent.desktop").find("\nHidden=true\n"), std::string::npos);
    // With the override in place, neither entry is listed.
    EXPECT_EQ(urls(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(1), before);
}

TEST_F(LoginItems, RemovalTakesTheListedEntryNeverWhatTookItsPlace) {
    entry("m-agent.desktop", "Exec=/opt/agent\n");
    entry("z-other.desktop", "Exec=/opt/other\n");
    // listLoginItems returns the items themselves, each with a name and URL, so a removal can name
    // the entry instead of an index.
    std::vector<sys::LoginItem> items;
    ASSERT_EQ(sys::listLoginItems(items), 0);
    ASSERT_EQ(items.size(), 2u);
    const sys::LoginItem agent = items[0];
    ASSERT_EQ(agent.url, "file:///opt/agent");

    // Entries added after the listing move the agent's entry to another index.
    entry("a-new.desktop", "Exec=/opt/new\n");
    entry("b-new.desktop", "Exec=/opt/new2\n");
    // agent now sits at index 2, yet the listed item still finds and removes its own file.
    EXPECT_EQ(sys::removeLoginItem(agent), 0);
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///opt/new", "file:///opt/new2",
                                                "file:///opt/other"}));

    // A listed entry whose file was replaced, or that a user entry now
    // shadows, is not the one listed: nothing is removed.
    ASSERT_EQ(sys::listLoginItems(items), 0);
    // items[0] is a-new, whose file is then deleted and written again with another program.
    sys::LoginItem replaced = items[0];
    fs::remove(autostart() + "/a-new.desktop");
    entry("a-new.desktop", "Exec=/opt/someone-else\n");
    EXPECT_EQ(sys::removeLoginItem(replaced), kLoginItemsNoSuchObject);
    EXPECT_TRUE(fs::exists(autostart() + "/a-new.desktop"));

    systemEntry(1, "s.desktop", "Exec=/xdg1/s\n");
    ASSERT_EQ(sys::listLoginItems(items), 0);
    auto listed = std::find_if(items.begin(), items.end(),
                               [](const sys::LoginItem& item) { return item.name == "s.desktop"; });
    ASSERT_NE(listed, items.end());
    sys::LoginItem systemItem = *listed;
    entry("s.desktop", "Exec=/user/s\n");
    // s.desktop now resolves to the user's entry, which is not the one listed, so that file is
    // left exactly as written.
    EXPECT_EQ(sys::removeLoginItem(systemItem), kLoginItemsNoSuchObject);
    EXPECT_EQ(readText(autostart() + "/s.desktop"),
              "[Desktop Entry]\nType=Application\nExec=/user/s\n");
}

TEST_F(LoginItems, AnEntryThatCannotBeReadIsSkippedAndTheListingGoesOn) {
    entry("a.desktop", "Exec=/opt/a\n");
    // Far larger than any entry written by hand or by a settings panel.
    entry("b-huge.desktop", "Exec=/opt/huge\nComment=" + std::string(2 << 20, 'x') + "\n");
    // Mode 0 makes this entry unreadable to the unprivileged child.
    writeText(autostart() + "/c-locked.desktop", "[Desktop Entry]\nExec=/opt/locked\n");
    ASSERT_EQ(::chmod((autostart() + "/c-locked.desktop").c_str(), 0), 0);
    // A FIFO named like an entry is not a regular file, and opening it for reading could block.
    ASSERT_EQ(::mkfifo((autostart() + "/d-fifo.desktop").c_str(), 0666), 0);
    entry("e.desktop", "Exec=/opt/e\n");
    // xdg1's c-locked is not expected in the list, because the user's unreadable entry still
    // claims that name.
    systemEntry(1, "c-locked.desktop", "Exec=/xdg1/locked\n");
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);

    // As an unprivileged user, so that the locked entry is locked for real.
    int status = testsupport::runUnprivileged(root(), [] {
        Var items;
        if (LIAECopyLoginItems(items) != 0 || !items.isArray())
            return 1;
        std::vector<std::string> got;
        for (const Var& item : items.array())
            got.push_back(item.get("URL").isString() ? item.get("URL").string() : "-");
        // Only a and e may be listed, since the huge, locked and FIFO entries are skipped. The
        // child returns 1 if the listing failed and 2 if the list was wrong.
        return got == std::vector<std::string>{"file:///opt/a", "file:///opt/e"} ? 0 : 2;
    });
    if (status == testsupport::kFolderUnreachable)
        GTEST_SKIP() << "the unprivileged user cannot reach the test's folder";
    EXPECT_EQ(status, 0);
}

TEST(FileUrls, RoundTripAndLastComponent) {
    // Blanks and percent signs are percent-encoded, and a trailing slash is added only when the
    // second argument is true. A relative path gives an empty string.
    EXPECT_EQ(sys::fileUrlFromPath("/a b/c%d", false), "file:///a%20b/c%25d");
    EXPECT_EQ(sys::fileUrlFromPath("/a/B.app", true), "file:///a/B.app/");
    EXPECT_EQ(sys::fileUrlFromPath("relative", false), "");
    EXPECT_EQ(sys::pathFromFileUrl("file:///a%20b/c%25d"), "/a b/c%d");
    // Decoding drops the trailing slash and accepts an empty host or localhost. Any other scheme
    // or host gives an empty string.
    EXPECT_EQ(sys::pathFromFileUrl("file:///a/B.app/"), "/a/B.app");
    EXPECT_EQ(sys::pathFromFileUrl("file://localhost/x"), "/x");
    EXPECT_EQ(sys::pathFromFileUrl("http://host/x"), "");
    EXPECT_EQ(sys::pathFromFileUrl("file://otherhost/x"), "");
    EXPECT_EQ(sys::lastPathComponent("/a/Orbela Tandem Agent.app/"), "Orbela Tandem Agent.app");
    // Trailing slashes are ignored, while a root path keeps its slash.
    EXPECT_EQ(sys::lastPathComponent("/a/b//"), "b");
    EXPECT_EQ(sys::lastPathComponent("/"), "/");
    EXPECT_EQ(sys::lastPathComponent("name"), "name");
}

} // namespace
