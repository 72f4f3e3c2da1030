/*
 * Exercises the update-engine side of PlatformOSX inside a temporary home. The tests check which
 * installed folder and application it reports, how installUpdateEngine unpacks a zip archive and
 * what input it refuses. They also check that every archive entry stays inside the target folder,
 * and that installing and removing end running update engines. writeZip builds each archive with
 * libarchive one entry at a time, so a test can write names and links exactly as it chooses. The
 * fixture takes the current and the older install folder from the temporary home, and limits the
 * running-application search to the test's root before it creates the PlatformOSX that ue()
 * returns.
 */
#include <archive.h>
#include <archive_entry.h>
#include <csignal>

#include "PlatformTestSupport.h"
#include "sys/Workspace.h"
#include "sys/ZipArchive.h"
#include "tandem/PlatformOSX.h"

using namespace platformtest;

namespace {

// One archive entry. For Symlink and Hardlink the content field holds the link target, and no data
// is written.
struct ZipEntry {
    enum Type { File, Directory, Symlink, Hardlink } type = File;
    std::string name;
    std::string content; // file content, or the link target
};

// Writes a zip archive with libarchive's writer, names taken as given.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        switch (item.type) {
        case ZipEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The header declares the size, and the data written after it must have exactly that
            // many bytes.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ZipEntry::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case ZipEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        // A hard link is written as a regular-file entry that names its target and carries no data
        // of its own.
        case ZipEntry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        }
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
        // Only regular files with content get data; an empty file, a directory or a link has
        // nothing after its header.
        if (item.type == ZipEntry::File && !item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

class UpdateEngineTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // m_first is the current folder and m_second the older one, and both sit below the same
        // folder, m_base.
        m_base = home() + "/Applications/Tavo/Orbela Tandem";
        m_first = m_base + "/Update Engine";
        m_second = m_base + "/Tavo Mobile Update Engine";
        // Only processes of bundles below this test's folder count as running.
        testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.runningApplicationRoots = {root()};
        });
        m_platform = std::make_unique<PlatformOSX>();
    }
    // Teardown undoes SetUp in reverse order: the PlatformOSX goes before the platform context it
    // was created under is restored.
    void TearDown() override {
        m_platform.reset();
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    tandem::PlatformUE& ue() { return m_platform->updateEngine(); }

    std::string m_base, m_first, m_second;
    testsupport::PlatformScope m_platformScope;
    std::unique_ptr<PlatformOSX> m_platform;
};

TEST_F(UpdateEngineTest, FoldersAndApplicationFollowWhatIsInstalled) {
    // With neither folder present, both lookups give the empty string.
    EXPECT_EQ(ue().updateEngineFolder(), "");
    EXPECT_EQ(ue().updateEngineApplication(), "");

    // Only the older folder, holding the older application name.
    fs::create_directories(m_second + "/Tavo Mobile Update Engine.app");
    // Creating the application folder also creates m_second, and as the only folder present it is
    // the one reported.
    EXPECT_EQ(ue().updateEngineFolder(), m_second);
    EXPECT_EQ(ue().updateEngineApplication(), m_second + "/Tavo Mobile Update Engine.app");

    // Both folders: the current one wins, and inside it "Update Engine.app"
    // is preferred over the older name.
    fs::create_directories(m_first + "/Tavo Mobile Update Engine.app");
    // m_first now exists and is reported, but the only application inside it has the older name,
    // so that name is returned.
    EXPECT_EQ(ue().updateEngineFolder(), m_first);
    EXPECT_EQ(ue().updateEngineApplication(), m_first + "/Tavo Mobile Update Engine.app");
    fs::create_directories(m_first + "/Update Engine.app");
    EXPECT_EQ(ue().updateEngineApplication(), m_first + "/Update Engine.app");
}

TEST_F(UpdateEngineTest, InstallReplacesTheCurrentFolderAndLeavesTheOlderOne) {
    std::string zip = root() + "/ue.zip";
    writeZip(zip, {{ZipEntry::Directory, "Update Engine.app/", ""},
                   {ZipEntry::File, "Update Engine.app/Contents/Info.plist", "<plist/>"},
                   {ZipEntry::Symlink, "Update Engine.app/Current", "Contents"}});
    writeFile(m_first + "/stale.txt", "old");
    writeFile(m_second + "/keep.txt", "older install");

    // Both outputs start with non-default values, so the test shows that a successful install sets
    // outValue to 0 and clears error.
    uint32_t outValue = 7;
    std::string error = "x";
    EXPECT_TRUE(ue().installUpdateEngine(zip, 3, &outValue, &error));
    EXPECT_EQ(outValue, 0u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFile(m_first + "/Update Engine.app/Contents/Info.plist"), "<plist/>");
    EXPECT_TRUE(fs::is_symlink(m_first + "/Update Engine.app/Current"));
    // stale.txt is gone, so the current folder is replaced and not merged, while keep.txt in the
    // older folder survives.
    EXPECT_FALSE(fs::exists(m_first + "/stale.txt"));
    EXPECT_EQ(readFile(m_second + "/keep.txt"), "older install");
    EXPECT_EQ(ue().updateEngineApplication(), m_first + "/Update Engine.app");
}

TEST_F(UpdateEngineTest, InstallRefusesMissingFilesAndFolders) {
    fs::create_directories(root() + "/a-folder.zip");
    for (const std::string& archive :
         {root() + "/missing.zip", root() + "/a-folder.zip", std::string()}) {
        EXPECT_FALSE(ue().installUpdateEngine(archive, 0, nullptr, nullptr)) << archive;
    }
    // Each refusal comes before any folder is made, so not even m_base exists afterwards.
    EXPECT_FALSE(fs::exists(m_base));
}

TEST_F(UpdateEngineTest, AnUnreadableArchiveFailsAndLeavesAnEmptyFolder) {
    std::string zip = root() + "/broken.zip";
    writeFile(zip, "PK\x03\x04 this is not really a zip archive");
    EXPECT_FALSE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
    // Unlike the refusals above, an existing but unreadable file gets as far as creating m_first,
    // and nothing from it stays inside.
    EXPECT_TRUE(fs::is_directory(m_first));
    EXPECT_TRUE(fs::is_empty(m_first));
}

// A crafted archive tries to write outside the folder in every known way:
// "..", an absolute name, a write through a symbolic link it created itself,
// and a hard link to a file outside. Nothing outside may change.
TEST_F(UpdateEngineTest, ACraftedArchiveCannotWriteOutsideTheFolder) {
    std::string outside = root() + "/outside";
    fs::create_directories(outside);
    writeFile(outside + "/victim.txt", "untouched");
    std::string absoluteTarget = root() + "/absolute.txt";
    std::string zip = root() + "/evil.zip";
    writeZip(zip, {{ZipEntry::File, "good.txt", "fine"},
                   {ZipEntry::File, "../../../../../escape.txt", "escaped"},
                   {ZipEntry::File, "sub/../../dotdot.txt", "escaped"},
                   {ZipEntry::File, absoluteTarget, "escaped"},
                   {ZipEntry::Symlink, "link", outside},
                   {ZipEntry::File, "link/victim.txt", "overwritten"},
                   {ZipEntry::File, "link/new.txt", "planted"},
                   {ZipEntry::Hardlink, "hard.txt", "../../../../outside/victim.txt"}});

    EXPECT_FALSE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
    // The install fails as a whole, yet the harmless first entry is still extracted.
    EXPECT_EQ(readFile(m_first + "/good.txt"), "fine");
    EXPECT_EQ(readFile(outside + "/victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(outside + "/new.txt"));
    EXPECT_FALSE(fs::exists(absoluteTarget));
    // Resolving "sub/../../dotdot.txt" from m_first, sub/.. leads back to m_first and the next ..
    // leads to m_base, so the file would land at m_base/dotdot.txt.
    EXPECT_FALSE(fs::exists(m_base + "/dotdot.txt"));
    // Where the five .. steps would lead depends on how deep the home is, so the whole tree below
    // root() is searched for escape.txt.
    for (const auto& entry : fs::recursive_directory_iterator(root()))
        EXPECT_NE(entry.path().filename(), "escape.txt") << entry.path();
}

TEST_F(UpdateEngineTest, ExtractionIntoAFolderReachedThroughALinkWorks) {
    // The folder's own path may pass through links (a linked home, say).
    fs::create_directories(root() + "/real");
    // root()/linked is a directory link to root()/real, so the destination's own path passes
    // through a link. Extraction is called directly, without the install step.
    fs::create_directory_symlink(root() + "/real", root() + "/linked");
    std::string zip = root() + "/plain.zip";
    writeZip(zip, {{ZipEntry::File, "a/b.txt", "b"}});
    std::string error;
    EXPECT_TRUE(sys::extractZipArchive(zip, root() + "/linked", &error)) << error;
    EXPECT_EQ(readFile(root() + "/real/a/b.txt"), "b");
}

TEST_F(UpdateEngineTest, InstallAndRemovalEndRunningUpdateEngines) {
    std::string app = m_first + "/Update Engine.app";
    // Both bundles run kIdleScript, one in each folder under its own bundle identifier, so both
    // kinds of update engine are running.
    makeBundle(app, "com.brevanti.updateengine", kIdleScript);
    std::string other = m_second + "/Tavo Mobile Update Engine.app";
    makeBundle(other, "com.tavomobile.cs.ma.client.updateengine", kIdleScript);
    pid_t first = sys::openApplication(app, {}, true);
    pid_t second = sys::openApplication(other, {}, true);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(
        waitFor([&] { return sys::runningApplications("com.brevanti.updateengine").size() == 1; }));

    std::string zip = root() + "/ue.zip";
    writeZip(zip, {{ZipEntry::File, "readme.txt", "new"}});
    EXPECT_TRUE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
    // Install also ends the process from the older folder, even though it leaves that folder in
    // place.
    EXPECT_FALSE(isAlive(first));
    EXPECT_FALSE(isAlive(second));
    EXPECT_EQ(readFile(m_first + "/readme.txt"), "new");

    // A new process from the older folder is started so that removal has a process to end.
    pid_t third = sys::openApplication(other, {}, true);
    ASSERT_GT(third, 0);
    std::string platformName;
    // removeUpdateEngine deletes both folders and reports the platform name through its reference
    // argument.
    EXPECT_TRUE(ue().removeUpdateEngine(platformName));
    EXPECT_EQ(platformName, "macOS");
    EXPECT_FALSE(fs::exists(m_first));
    EXPECT_FALSE(fs::exists(m_second));
    EXPECT_TRUE(waitFor([&] { return !isAlive(third); }));
    ::kill(third, SIGKILL);
}

// platformName starts as "other", so the test shows that removal sets it even when nothing is
// installed.
TEST_F(UpdateEngineTest, RemovalWithNothingInstalledSucceeds) {
    std::string platformName = "other";
    EXPECT_TRUE(ue().removeUpdateEngine(platformName));
    EXPECT_EQ(platformName, "macOS");
}

} // namespace
