/*
 * Tests LIAECopyLoginItems and LIAERemove over the autostart folder of a temporary home. The
 * listing turns each listed .desktop entry into a dictionary with a URL and a Hidden flag. Removal
 * deletes the file behind an index of that same list. Both calls return 0 on success and non-zero
 * when the folder cannot be read. The tests pin the order of the list, which entries are left out,
 * how an Exec line becomes a file URL, and the sys file-URL helpers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "AgentTestSupport.h"
#include "sys/FileUrl.h"
#include "sys/LoginItemsAE.h"

using namespace agenttest;

namespace {

class LoginItems : public TempHome {
protected:
    // Every entry gets the [Desktop Entry] group and Type=Application, so a body only has to add
    // keys to that group or start another group.
    void entry(const std::string& file, const std::string& body) {
        writeText(autostart() + "/" + file, "[Desktop Entry]\nType=Application\n" + body);
    }
    // The "URL" texts of the listed items ("-" for an item without one).
    std::vector<std::string> urls() {
        Var items;
        EXPECT_EQ(LIAECopyLoginItems(items), 0);
        std::vector<std::string> result;
        for (const Var& item : items.array())
            result.push_back(item.get("URL").isString() ? item.get("URL").string() : "-");
        return result;
    }
};

TEST_F(LoginItems, MissingFolderIsAnEmptyListAndEmptyFolderToo) {
    // items starts as a dictionary to show that success replaces it with an array, here an empty
    // one, both when the folder is missing and when it is empty.
    Var items(Var::Dict);
    EXPECT_EQ(LIAECopyLoginItems(items), 0);
    ASSERT_TRUE(items.isArray());
    EXPECT_EQ(items.arraySize(), 0u);
    fs::create_directories(autostart());
    EXPECT_EQ(LIAECopyLoginItems(items), 0);
    EXPECT_EQ(items.arraySize(), 0u);
}

TEST_F(LoginItems, UnreadableFolderGivesNonZeroStatus) {
    // A regular file where the folder should be cannot be listed by anybody.
    writeText(autostart(), "not a folder");
    Var items(Var::Array);
    EXPECT_NE(LIAECopyLoginItems(items), 0);
    // items started as an array, and a failed listing leaves it null.
    EXPECT_TRUE(items.isNull());
    // Removal lists the folder first, so it fails the same way and leaves the file in place.
    EXPECT_NE(LIAERemove(0), 0);
    EXPECT_TRUE(fs::is_regular_file(autostart()));
}

TEST_F(LoginItems, FolderWithoutReadPermissionGivesNonZeroStatus) {
    // The effective root user bypasses the mode-0 folder, so the listing could succeed there.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    entry("a.desktop", "Exec=/usr/bin/a\n");
    ASSERT_EQ(::chmod(autostart().c_str(), 0), 0);
    Var items;
    EXPECT_NE(LIAECopyLoginItems(items), 0);
}

TEST_F(LoginItems, ListsRegularDesktopFilesInByteOrderWithoutDeletedEntries) {
    entry("b.desktop", "Exec=/opt/b\n");
    entry("B.desktop", "Exec=/opt/B\n");
    entry("a.desktop", "Exec=/opt/a\n");
    entry("\xc3\xa9.desktop", "Exec=/opt/e\n");
    entry("deleted.desktop", "Exec=/opt/deleted\nHidden=true\n");
    entry("kept.desktop", "Exec=/opt/kept\nHidden=false\n");
    entry("notes.txt", "Exec=/opt/notes\n");
    fs::create_directories(autostart() + "/folder.desktop");
    // The order is by raw bytes of the file name: "B" (0x42) before "a" (0x61), and the name
    // starting with byte 0xc3 comes last. deleted.desktop (Hidden=true), notes.txt and the folder
    // named folder.desktop are left out, while Hidden=false keeps kept.desktop.
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///opt/B", "file:///opt/a", "file:///opt/b",
                                                "file:///opt/kept", "file:///opt/e"}));
}

TEST_F(LoginItems, UrlIsTheProgramOrItsBundle) {
    struct Case {
        const char* file;
        const char* exec; // nullptr: no Exec key
        const char* url;  // "-": no URL
    };
    std::string apps = root() + "/Apps";
    fs::create_directories(apps + "/Orbela Tandem Agent.app/Contents/MacOS");
    // Cases 01 and 02 point inside this bundle, created on disk above, and must list as the
    // bundle's URL with a trailing slash and its spaces as %20.
    std::string bundleUrl = "file://" + fs::path(apps).string() + "/Orbela%20Tandem%20Agent.app/";
    std::string quotedExec =
        "\"" + apps + "/Orbela Tandem Agent.app/Contents/MacOS/Orbela Tandem Agent\" --flag %u";
    // Inside quotes "\s" is read as a space, so this Exec names the same bundle as quotedExec.
    std::string escapedExec = "\"" + apps + "/Orbela\\sTandem\\sAgent.app/Contents/MacOS/x\"";
    // Only the program, the first word of Exec, counts. Escaped quotes inside quotes become %22, a
    // missing, empty or unbalanced Exec gives no URL, and a path that is not an executable under
    // Contents/MacOS stays a plain file URL. An unquoted path with spaces ends at the first space,
    // as case 11 shows.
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
    // Case 08's bare "sh" is resolved through this PATH, giving the /usr/bin path expected.
    setEnv("PATH", "/usr/bin:/bin");
    for (const Case& c : cases)
        entry(c.file, c.exec ? std::string("Exec=") + c.exec + "\n" : std::string("Name=x\n"));
    std::vector<std::string> got = urls();
    // File names 01 to 11 list in byte order, so the i-th item belongs to cases[i].
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].url) << cases[i].file;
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
        // Each item holds exactly URL and Hidden, even d.desktop, whose other group also carries
        // Hidden=true.
        EXPECT_EQ(item.memberCount(), 2u);
        hidden.push_back(item.get("Hidden").boolean());
    }
    // Only X-Login-Hidden=true in the [Desktop Entry] group marks an item hidden. An absent key or
    // false gives false.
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
    EXPECT_TRUE(fs::exists(autostart() + "/b.desktop"));
    EXPECT_EQ(urls(), (std::vector<std::string>{"file:///opt/a", "file:///opt/d"}));

    // Only a and d are left, so 2 is past the end and -1 is before it. Both fail without removing
    // anything, as the count after them shows.
    EXPECT_NE(LIAERemove(2), 0);
    EXPECT_NE(LIAERemove(-1), 0);
    EXPECT_EQ(urls().size(), 2u);
}

// Spaces and "%" are percent-encoded, the bool adds a trailing slash, and a relative path gives
// "". Decoding drops that slash, accepts an empty or "localhost" host, and rejects other schemes
// and hosts. lastPathComponent ignores trailing slashes but returns "/" for the root itself.
TEST(FileUrls, RoundTripAndLastComponent) {
    EXPECT_EQ(sys::fileUrlFromPath("/a b/c%d", false), "file:///a%20b/c%25d");
    EXPECT_EQ(sys::fileUrlFromPath("/a/B.app", true), "file:///a/B.app/");
    EXPECT_EQ(sys::fileUrlFromPath("relative", false), "");
    EXPECT_EQ(sys::pathFromFileUrl("file:///a%20b/c%25d"), "/a b/c%d");
    EXPECT_EQ(sys::pathFromFileUrl("file:///a/B.app/"), "/a/B.app");
    EXPECT_EQ(sys::pathFromFileUrl("file://localhost/x"), "/x");
    EXPECT_EQ(sys::pathFromFileUrl("http://host/x"), "");
    EXPECT_EQ(sys::pathFromFileUrl("file://otherhost/x"), "");
    EXPECT_EQ(sys::lastPathComponent("/a/Orbela Tandem Agent.app/"), "Orbela Tandem Agent.app");
    EXPECT_EQ(sys::lastPathComponent("/a/b//"), "b");
    EXPECT_EQ(sys::lastPathComponent("/"), "/");
    EXPECT_EQ(sys::lastPathComponent("name"), "name");
}

} // namespace
