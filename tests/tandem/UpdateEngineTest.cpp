/*
 * Tests installing, finding and removing the update engine inside a temporary home. Each test
 * builds zip archives with libarchive through writeZip, installs them through PlatformOSX's
 * update-engine interface or tandem::installUpdateEngineArchive, and then checks what is left on
 * disk. The fixture points the platform context at the test root, so only bundles there count as
 * running, and builds the platform after that change. Crafted archives check three things: no
 * entry may escape or replace the install folder, a refused or failed install keeps the previous
 * one, and staging folders of killed installs are swept while a claimed live one stays. Child
 * processes play killed installs, a full disk and live stagers.
 */
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <fcntl.h>
#include <set>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "PlatformTestSupport.h"
#include "support/Unprivileged.h"
#include "sys/FileOps.h"
#include "sys/Workspace.h"
#include "sys/ZipArchive.h"
#include "tandem/PlatformOSX.h"
#include "tandem/UpdateEngine.h"

using namespace platformtest;

namespace {

// Describes one archive entry. A mode of 0 gives files 0644 and directories 0755. Links always get
// fixed permissions and ignore `mode`.
struct ZipEntry {
    enum Type { File, Directory, Symlink, Hardlink } type = File;
    std::string name;
    std::string content; // file content, or the link target
    unsigned mode = 0;   // permission bits; 0: the usual ones for the type
};

// Writes a zip archive with libarchive's writer, names taken as given.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // A failing ASSERT here returns only from writeZip, so the calling test goes on with whatever
    // file exists.
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const ZipEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        switch (item.type) {
        case ZipEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, item.mode ? item.mode : 0644);
            // The size goes into the header, which is written before the data, so the zip writer
            // knows how many bytes the entry carries.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ZipEntry::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, item.mode ? item.mode : 0755);
            break;
        case ZipEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case ZipEntry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // A hard link is a regular-file entry whose target sits in the hardlink field. It
            // never gets data written after it.
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        }
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
        // Directories, links and empty files write no data after their header.
        if (item.type == ZipEntry::File && !item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory. Before that the file is not a complete archive.
    archive_write_close(writer);
    archive_write_free(writer);
}

// A process that stages an install as installUpdateEngineArchive does (a
// staging folder made with `prefix` and claimed) and keeps at it until it
// is killed; with `renamed`, its folder is then renamed to that (as a pid
// in the name, seen from another pid namespace, names somebody else).
// Returns its pid, and its folder in `folder`.
pid_t stagingInChild(const std::string& prefix, const std::string& renamed, std::string& folder) {
    // The pipe carries the staging folder's path from the child to the parent. The parent's single
    // read ends at EOF if the child exits before writing.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t child = ::fork();
    // The child makes and claims a staging folder the way an install does. If either step fails it
    // exits, the parent reads EOF, and the function returns -1.
    if (child == 0) {
        ::close(pipeFds[0]);
        sys::Result<sys::StagingFolder> staging = sys::makeStagingFolder(prefix);
        if (!staging.ok() || !staging->claim.locked())
            ::_exit(1);
        std::string path = staging->path;
        // If the rename fails, the child reports the folder under its original name.
        if (!renamed.empty() && ::rename(path.c_str(), renamed.c_str()) == 0)
            path = renamed;
        (void)::write(pipeFds[1], path.data(), path.size());
        ::close(pipeFds[1]);
        // The child never returns, so its claim is held until the parent sends SIGKILL.
        for (;;)
            ::pause();
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    // When fork failed there is no child to read from, so got is set to -1 directly.
    ssize_t got = child > 0 ? ::read(pipeFds[0], buffer, sizeof buffer) : -1;
    ::close(pipeFds[0]);
    // got <= 0 means no path arrived. A child that exists is then killed and reaped so no zombie
    // stays behind.
    if (got <= 0) {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        return -1;
    }
    folder.assign(buffer, static_cast<size_t>(got));
    return child;
}

class UpdateEngineTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // m_first is the folder an install writes to, and m_second the older folder name that
        // lookups and removal also cover.
        m_base = home() + "/Applications/Tavo/Orbela Tandem";
        m_first = m_base + "/Update Engine";
        m_second = m_base + "/Tavo Mobile Update Engine";
        // Only processes of bundles below this test's folder count as running.
        testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.runningApplicationRoots = {root()};
        });
        // The platform is built after the context change so it sees only the test root's bundles.
        m_platform = std::make_unique<PlatformOSX>();
    }
    void TearDown() override {
        // Teardown runs in reverse order of SetUp: the platform goes before the scope that changed
        // its context.
        m_platform.reset();
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    // The reference is owned by m_platform and is valid only between SetUp and TearDown.
    tandem::PlatformUE& ue() { return m_platform->updateEngine(); }

    // A previous installation with one file in it.
    void installPrevious() {
        writeFile(m_first + "/Update Engine.app/Contents/MacOS/engine", "previous engine");
    }
    // Whether the previous installation is there as it was, and nothing
    // else was left beside it.
    void expectPreviousInstallation() {
        // The folder must be a real directory. A link left in its place would pass a plain
        // is_directory check.
        EXPECT_TRUE(fs::is_directory(m_first) && !fs::is_symlink(m_first));
        EXPECT_EQ(readFile(m_first + "/Update Engine.app/Contents/MacOS/engine"),
                  "previous engine");
        size_t entries = 0;
        for (fs::directory_iterator it(m_first), end; it != end; ++it)
            ++entries;
        // Exactly one top-level entry, so nothing from a refused archive was added.
        EXPECT_EQ(entries, 1u);
        // No staging or set-aside folder may remain beside the installation in the base folder.
        for (fs::directory_iterator it(m_base), end; it != end; ++it)
            EXPECT_EQ(it->path().filename().string(), "Update Engine") << "left behind";
    }

    std::string m_base, m_first, m_second;
    testsupport::PlatformScope m_platformScope;
    std::unique_ptr<PlatformOSX> m_platform;
};

TEST_F(UpdateEngineTest, FoldersAndApplicationFollowWhatIsInstalled) {
    // With neither folder present, both lookups give an empty string.
    EXPECT_EQ(ue().updateEngineFolder(), "");
    EXPECT_EQ(ue().updateEngineApplication(), "");

    // Only the older folder, holding the older application name.
    fs::create_directories(m_second + "/Tavo Mobile Update Engine.app");
    EXPECT_EQ(ue().updateEngineFolder(), m_second);
    EXPECT_EQ(ue().updateEngineApplication(), m_second + "/Tavo Mobile Update Engine.app");

    // Both folders: the current one wins, and inside it "Update Engine.app"
    // is preferred over the older name.
    fs::create_directories(m_first + "/Tavo Mobile Update Engine.app");
    // The current folder wins even though it only holds the older application name. The
    // application then falls back to that name inside it.
    EXPECT_EQ(ue().updateEngineFolder(), m_first);
    EXPECT_EQ(ue().updateEngineApplication(), m_first + "/Tavo Mobile Update Engine.app");
    fs::create_directories(m_first + "/Update Engine.app");
    EXPECT_EQ(ue().updateEngineApplication(), m_first + "/Update Engine.app");
}

// Installing replaces m_first as a whole (stale.txt disappears) and leaves the older folder alone.
TEST_F(UpdateEngineTest, InstallReplacesTheCurrentFolderAndLeavesTheOlderOne) {
    std::string zip = root() + "/ue.zip";
    writeZip(zip, {{ZipEntry::Directory, "Update Engine.app/", ""},
                   {ZipEntry::File, "Update Engine.app/Contents/Info.plist", "<plist/>"},
                   {ZipEntry::Symlink, "Update Engine.app/Current", "Contents"}});
    writeFile(m_first + "/stale.txt", "old");
    writeFile(m_second + "/keep.txt", "older install");

    // Both outputs start with non-default values, so the test proves that a successful install
    // writes 0 and an empty string.
    uint32_t outValue = 7;
    std::string error = "x";
    EXPECT_TRUE(ue().installUpdateEngine(zip, 3, &outValue, &error));
    EXPECT_EQ(outValue, 0u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFile(m_first + "/Update Engine.app/Contents/Info.plist"), "<plist/>");
    EXPECT_TRUE(fs::is_symlink(m_first + "/Update Engine.app/Current"));
    EXPECT_FALSE(fs::exists(m_first + "/stale.txt"));
    EXPECT_EQ(readFile(m_second + "/keep.txt"), "older install");
    EXPECT_EQ(ue().updateEngineApplication(), m_first + "/Update Engine.app");
}

TEST_F(UpdateEngineTest, InstallRefusesMissingFilesAndFolders) {
    // A directory with a .zip name must be refused like a missing file.
    fs::create_directories(root() + "/a-folder.zip");
    for (const std::string& archive :
         {root() + "/missing.zip", root() + "/a-folder.zip", std::string()}) {
        EXPECT_FALSE(ue().installUpdateEngine(archive, 0, nullptr, nullptr)) << archive;
    }
    // These refusals happen before anything is made, so even the base folder is never created.
    EXPECT_FALSE(fs::exists(m_base));
}

// With no previous installation, a failure while reading the archive still leaves m_first behind,
// as an empty directory.
TEST_F(UpdateEngineTest, AnUnreadableArchiveFailsAndLeavesAnEmptyFolder) {
    std::string zip = root() + "/broken.zip";
    writeFile(zip, "PK\x03\x04 this is not really a zip archive");
    EXPECT_FALSE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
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

    // The whole archive is refused, which is why good.txt must be absent too.
    EXPECT_FALSE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
    // A refused archive installs nothing, not even its acceptable entries.
    EXPECT_FALSE(fs::exists(m_first + "/good.txt"));
    EXPECT_EQ(readFile(outside + "/victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(outside + "/new.txt"));
    EXPECT_FALSE(fs::exists(absoluteTarget));
    EXPECT_FALSE(fs::exists(m_base + "/dotdot.txt"));
    // The chain of ".." may end at any level, so the whole root is searched by name.
    for (const auto& entry : fs::recursive_directory_iterator(root()))
        EXPECT_NE(entry.path().filename(), "escape.txt") << entry.path();
}

TEST_F(UpdateEngineTest, AFailedWriteFailsTheInstallAndKeepsThePreviousOne) {
    installPrevious();
    std::string zip = root() + "/big.zip";
    // 1 << 20 gives 1 MiB. Every seventh byte is changed so the final comparison checks the
    // content, not only the length.
    std::string large(1 << 20, 'x');
    for (size_t i = 0; i < large.size(); i += 7)
        large[i] = static_cast<char>('a' + i % 26);
    writeZip(zip, {{ZipEntry::File, "Update Engine.app/Contents/MacOS/engine", large}});
    // A file-size limit in a child makes every write past 64 KiB fail, as a
    // full disk would.
    int status = testsupport::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 64 << 10 = 65536 bytes, as both soft and hard limit. With SIGXFSZ ignored, a write past
        // it fails with an error instead of killing the child.
        rlimit limit{64 << 10, 64 << 10};
        // Status 2 marks a limit that could not be set, kept apart from 1, which means the install
        // reported success.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        // The child's status is 0 only when the install failed.
        return tandem::installUpdateEngineArchive(zip) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the install reported success";
    expectPreviousInstallation();

    // Without the limit the same archive installs.
    EXPECT_TRUE(tandem::installUpdateEngineArchive(zip));
    EXPECT_EQ(readFile(m_first + "/Update Engine.app/Contents/MacOS/engine"), large);
}

// Installs killed half-way leave their staging folders; the next install
// removes them, but never the folder of an install that still runs, nor
// anything a link in their place leads to.
TEST_F(UpdateEngineTest, TheNextInstallRemovesWhatKilledInstallsLeft) {
    std::string zip = root() + "/huge.zip";
    // Eight entries of 16 MiB each make 128 MiB to extract, which gives a window to kill the
    // install mid-way.
    const std::string chunk(16 << 20, '\0');
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 8; ++i)
        entries.push_back({ZipEntry::File, "part" + std::to_string(i), chunk});
    writeZip(zip, entries);
    sys::ZipExtractionLimits unbounded;
    // Zero bytes compress extremely well, so the expansion-ratio check is lifted to let extraction
    // run until the kill.
    unbounded.maxExpansionRatio = UINT64_MAX;
    fs::create_directories(m_base);
    // IN_CREATE on the base folder reports each staging folder as it appears, so each kill lands
    // after one exists.
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, m_base.c_str(), IN_CREATE), 0);
    // Blocks until a created entry's name starts with the staging prefix. Returns false if the
    // read fails or ends.
    auto stagingCreated = [&] {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            // Events are packed back to back, each a header followed by `len` bytes of name, so
            // the loop steps by both.
            for (char* p = buffer; p < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && std::string(event->name).rfind(".Update Engine-", 0) == 0)
                    return true;
                p += sizeof(inotify_event) + event->len;
            }
        }
    };
    // Three installs are each killed just after their staging folder appears, leaving three
    // folders for the next install to sweep.
    for (int kill = 0; kill < 3; ++kill) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(tandem::installUpdateEngineArchive(zip, unbounded) ? 0 : 1);
        EXPECT_TRUE(stagingCreated());
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(watch);

    // A live install's folder, and a link named like a dead one's.
    std::string liveFolder;
    // This child holds a claim on its folder until the end of the test, like an install still
    // running.
    pid_t live = stagingInChild(m_base + "/.Update Engine-", "", liveFolder);
    ASSERT_GT(live, 0);
    writeFile(liveFolder + "/part0", "in progress");
    const std::string outside = root() + "/outside";
    writeFile(outside + "/keep", "kept");
    // The link is named like a staging folder left by a dead process but leads outside. Sweeping
    // must not follow it, and the test shows it is not removed either.
    fs::create_directory_symlink(outside, m_base + "/.Update Engine-999999999-link");

    std::string small = root() + "/small.zip";
    writeZip(small, {{ZipEntry::File, "Update Engine.app/Contents/Info.plist", "<plist/>"}});
    EXPECT_TRUE(tandem::installUpdateEngineArchive(small));
    std::set<std::string> left;
    for (fs::directory_iterator it(m_base), end; it != end; ++it)
        left.insert(it->path().filename().string());
    // Expected leftovers: the new install, the live folder and the link. The three killed
    // installs' folders are gone.
    EXPECT_EQ(left, (std::set<std::string>{"Update Engine", fs::path(liveFolder).filename(),
                                           ".Update Engine-999999999-link"}));
    EXPECT_EQ(readFile(outside + "/keep"), "kept");
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}

// Whether an install still runs is told by its claim on its staging folder,
// never by the pid in the folder's name: a live install whose pid means
// nothing here (it runs in another pid namespace) keeps its folder, and a
// killed install's folder goes though its pid now names a live process.
TEST_F(UpdateEngineTest, StagingFoldersAreJudgedByTheirInstallsClaimNotTheirPid) {
    fs::create_directories(m_base);
    std::string claimed;
    // The claimed folder is renamed with a large pid, standing for a process in another pid
    // namespace.
    pid_t other = stagingInChild(m_base + "/.Update Engine-",
                                 m_base + "/.Update Engine-99999999-other", claimed);
    ASSERT_GT(other, 0);
    // This test's own pid is surely alive, yet the folders named with it are unclaimed and must
    // go.
    const std::string living = std::to_string(::getpid());
    // One folder uses the staging prefix and one the ".old-" name beside m_first. The sweep
    // removes both kinds.
    const std::string killed[] = {m_base + "/.Update Engine-" + living + "-killed",
                                  m_first + ".old-" + living + "-killed"};
    for (const std::string& folder : killed)
        writeFile(folder + "/part0", "left by a killed install");

    std::string zip = root() + "/small.zip";
    writeZip(zip, {{ZipEntry::File, "Update Engine.app/Contents/Info.plist", "<plist/>"}});
    EXPECT_TRUE(tandem::installUpdateEngineArchive(zip));
    EXPECT_TRUE(fs::is_directory(claimed)) << "a live install's folder was removed";
    for (const std::string& folder : killed)
        EXPECT_FALSE(fs::exists(folder)) << folder;

    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    // Once the other child is dead, its claim is released and the next install removes its folder.
    EXPECT_TRUE(tandem::installUpdateEngineArchive(zip));
    EXPECT_FALSE(fs::exists(claimed));
}

TEST_F(UpdateEngineTest, NoEntryMayReplaceOrRedirectTheFolder) {
    std::string outside = root() + "/outside";
    fs::create_directories(outside);
    // Each archive tries to turn the folder itself into a file or a link, to name it through ".",
    // "//" or a trailing ".", or to link upward or outside. Each archive must be refused whole.
    const std::vector<ZipEntry> archives[] = {
        {{ZipEntry::File, ".", "a file in place of the folder"}},
        {{ZipEntry::Symlink, ".", outside}},
        {{ZipEntry::Directory, "./", ""}, {ZipEntry::File, "x", "x"}},
        {{ZipEntry::File, "./x", "x"}},
        {{ZipEntry::File, "a//x", "x"}},
        {{ZipEntry::File, "a/./x", "x"}},
        {{ZipEntry::File, "a/.", "x"}},
        {{ZipEntry::Symlink, "up", ".."}},
        {{ZipEntry::Symlink, "a/up", "../.."}},
        {{ZipEntry::Symlink, "self", "."}},
        {{ZipEntry::Symlink, "out", outside}},
    };
    installPrevious();
    int number = 0;
    for (const auto& entries : archives) {
        SCOPED_TRACE(entries[0].name + " (archive " + std::to_string(number) + ")");
        std::string zip = root() + "/evil" + std::to_string(number++) + ".zip";
        writeZip(zip, entries);
        EXPECT_FALSE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
        expectPreviousInstallation();
    }
    EXPECT_TRUE(fs::is_empty(outside));

    // Links whose text stays inside but which lead outside through other
    // links of the archive, whatever order they come in.
    const std::vector<ZipEntry> chained[] = {
        {{ZipEntry::Directory, "a/b/c/", ""},
         {ZipEntry::Symlink, "a/b/c/s", "../.."},
         {ZipEntry::Symlink, "a/b/c/t", "s/../../../escape-target"}},
        {{ZipEntry::Directory, "a/b/c/d/", ""},
         {ZipEntry::Symlink, "a/b/c/d/s", "../../.."},
         {ZipEntry::Symlink, "a/b/c/d/t", "s/../../../../outside"}},
        {{ZipEntry::Directory, "x/", ""},
         {ZipEntry::Symlink, "x/up", ".."},
         {ZipEntry::Symlink, "x/far", "up/x/up/x/up/../../escape"}},
        {{ZipEntry::Symlink, "loop1", "loop2"}, {ZipEntry::Symlink, "loop2", "loop1"}},
    };
    for (const auto& entries : chained) {
        SCOPED_TRACE(entries.back().name + " (archive " + std::to_string(number) + ")");
        std::string zip = root() + "/evil" + std::to_string(number++) + ".zip";
        writeZip(zip, entries);
        EXPECT_FALSE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
        expectPreviousInstallation();
    }

    // Links that stay inside are fine.
    std::string zip = root() + "/links.zip";
    // a/b/up resolves to a/b/./file, which is a/b/file, so reading through it yields "f".
    writeZip(zip, {{ZipEntry::File, "a/b/file", "f"},
                   {ZipEntry::Symlink, "a/b/sibling", "file"},
                   {ZipEntry::Symlink, "a/b/up", "../b/./file"}});
    EXPECT_TRUE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
    EXPECT_EQ(readFile(m_first + "/a/b/up"), "f");
}

TEST_F(UpdateEngineTest, SpecialModeBitsAreDroppedAndTheUmaskApplies) {
    std::string zip = root() + "/modes.zip";
    // The sticky, setuid and setgid bits must be dropped. 01777 becomes 0777 and then 0750 under
    // umask 027; 06755 becomes 0755 and then 0750; 0666 becomes 0640.
    writeZip(zip, {{ZipEntry::Directory, "shared/", "", 01777},
                   {ZipEntry::File, "shared/tool", "#!/bin/sh\n", 06755},
                   {ZipEntry::File, "plain", "p", 0666}});
    // The umask is restored before any assertion can stop the test.
    mode_t previous = ::umask(027);
    bool installed = tandem::installUpdateEngineArchive(zip);
    ::umask(previous);
    ASSERT_TRUE(installed);
    struct Case {
        const char* path;
        mode_t mode;
    };
    for (const Case& c : {Case{"shared", 0750}, Case{"shared/tool", 0750}, Case{"plain", 0640}}) {
        struct stat info {};
        ASSERT_EQ(::stat((m_first + "/" + c.path).c_str(), &info), 0) << c.path;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
    }
}

TEST_F(UpdateEngineTest, ArchivesPastTheSizeOrExpansionLimitsAreRefused) {
    std::string zip = root() + "/zeros.zip";
    writeZip(zip, {{ZipEntry::File, "zeros", std::string(4 << 20, '\0')}});
    // 4 << 20 zero bytes must compress below 64 KiB for the ratio case to make sense.
    ASSERT_LT(fs::file_size(zip), 64u << 10) << "the archive should compress well";
    installPrevious();

    sys::ZipExtractionLimits small;
    // A 1 MiB cap is below the 4 MiB the entry expands to, so the archive is refused.
    small.maxExtractedBytes = 1 << 20;
    EXPECT_FALSE(tandem::installUpdateEngineArchive(zip, small));
    expectPreviousInstallation();

    sys::ZipExtractionLimits ratio;
    // Content above 1 MiB is held to a ratio of 100. A 4 MiB entry from under 64 KiB is refused
    // here.
    ratio.ratioFloorBytes = 1 << 20;
    ratio.maxExpansionRatio = 100;
    EXPECT_FALSE(tandem::installUpdateEngineArchive(zip, ratio));
    expectPreviousInstallation();

    // The defaults take it: 4 MiB is far below them, and small content may
    // expand any amount.
    EXPECT_TRUE(tandem::installUpdateEngineArchive(zip));
    EXPECT_EQ(fs::file_size(m_first + "/zeros"), 4u << 20);
}

TEST_F(UpdateEngineTest, ExtractionIntoAFolderReachedThroughALinkWorks) {
    // The folder's own path may pass through links (a linked home, say).
    fs::create_directories(root() + "/real");
    fs::create_directory_symlink(root() + "/real", root() + "/linked");
    std::string zip = root() + "/plain.zip";
    writeZip(zip, {{ZipEntry::File, "a/b.txt", "b"}});
    // extractZipArchive is called directly, with a destination whose path runs through a link.
    sys::Status extracted = sys::extractZipArchive(zip, root() + "/linked");
    EXPECT_TRUE(extracted.ok()) << extracted.message();
    EXPECT_EQ(readFile(root() + "/real/a/b.txt"), "b");
}

TEST_F(UpdateEngineTest, InstallAndRemovalEndRunningUpdateEngines) {
    std::string app = m_first + "/Update Engine.app";
    makeBundle(app, "com.brevanti.updateengine", kIdleScript);
    std::string other = m_second + "/Tavo Mobile Update Engine.app";
    makeBundle(other, "com.tavomobile.cs.ma.client.updateengine", kIdleScript);
    pid_t first = sys::openApplication(app, {}, true).valueOr(0);
    pid_t second = sys::openApplication(other, {}, true).valueOr(0);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Waits until the first engine counts as running, so the install's shutdown of running engines
    // has something to end.
    ASSERT_TRUE(waitForFiles(app + "/Contents", [&] {
        return sys::runningApplications("com.brevanti.updateengine").size() == 1;
    }));

    std::string zip = root() + "/ue.zip";
    writeZip(zip, {{ZipEntry::File, "readme.txt", "new"}});
    // The install must end the engines running from both the current and the older folder.
    EXPECT_TRUE(ue().installUpdateEngine(zip, 0, nullptr, nullptr));
    EXPECT_FALSE(isAlive(first));
    EXPECT_FALSE(isAlive(second));
    EXPECT_EQ(readFile(m_first + "/readme.txt"), "new");

    pid_t third = sys::openApplication(other, {}, true).valueOr(0);
    ASSERT_GT(third, 0);
    std::string platformName;
    // Removal deletes both folders, ends the engine started after the install, and reports "macOS"
    // as the platform name.
    EXPECT_TRUE(ue().removeUpdateEngine(platformName));
    EXPECT_EQ(platformName, "macOS");
    EXPECT_FALSE(fs::exists(m_first));
    EXPECT_FALSE(fs::exists(m_second));
    EXPECT_TRUE(waitForExit(third));
    ::kill(third, SIGKILL);
}

TEST_F(UpdateEngineTest, RemovalWithNothingInstalledSucceeds) {
    std::string platformName = "other";
    // The output is overwritten even though there is nothing to remove.
    EXPECT_TRUE(ue().removeUpdateEngine(platformName));
    EXPECT_EQ(platformName, "macOS");
}

} // namespace
