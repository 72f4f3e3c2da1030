// The download cache: index format and validation, store and lookup, and the
// interprocess lock across real processes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/PlatformCacheHandler.h"
#include "data/Json.h"
#include "support/Events.h"
#include "support/LogCapture.h"
#include "support/NetFixture.h"
#include "support/Unprivileged.h"
#include "sys/Application.h"
#include "sys/WorkClaim.h"

using data::Var;

using nettest::bytes;
using nettest::text;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class Cache : public ::testing::Test {
protected:
    Cache() : cache(home.path()) {}

    std::string indexPath() const { return home.path() + "/file_cache_content.json"; }
    Var index() const { return data::jsonToVar(readFile(indexPath())); }

    nettest::TemporaryHome home;
    nettest::ShortTimings timings;
    testsupport::LogCapture log;
    base::PlatformCacheHandler cache;
};

TEST_F(Cache, StoreWritesTheIndexLayoutAndLookupReturnsContent) {
    ASSERT_TRUE(cache.store("https://b.tavo/x", bytes("second"), "Tue, 02 Jan 2024 00:00:00 GMT"));
    ASSERT_TRUE(cache.store("https://a.tavo/x", bytes("first!"), ""));

    const std::string json = readFile(indexPath());
    // Members in byte order, elements in identifier order, CR LF line ends.
    EXPECT_LT(json.find("\"file_size\""), json.find("\"identifier\""));
    EXPECT_LT(json.find("\"identifier\""), json.find("\"last_modified\""));
    EXPECT_LT(json.find("\"last_modified\""), json.find("\"name\""));
    EXPECT_LT(json.find("https://a.tavo/x"), json.find("https://b.tavo/x"));
    EXPECT_NE(json.find("\r\n"), std::string::npos);

    Var root = index();
    ASSERT_EQ(root.memberCount(), 1u);
    const auto& items = root.get("cached_items").array();
    ASSERT_EQ(items.size(), 2u);
    for (const Var& item : items) {
        EXPECT_EQ(item.memberCount(), 4u);
        const std::string& name = item.get("name").string();
        EXPECT_EQ(name.size(), 40u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(fs::file_size(home.path() + "/cache/" + name), 6u);
    }

    data::Bytes content;
    std::string lastModified = "untouched";
    ASSERT_TRUE(cache.lookup("https://b.tavo/x", content, lastModified));
    EXPECT_EQ(text(content), "second");
    EXPECT_EQ(lastModified, "Tue, 02 Jan 2024 00:00:00 GMT");

    content = bytes("keep");
    EXPECT_FALSE(cache.lookup("https://c.tavo/x", content, lastModified));
    EXPECT_EQ(text(content), "keep"); // a miss leaves the outputs alone
}

// The new copy is written under a name of its own and the old file goes once
// the index has switched to it: one entry, one file.
TEST_F(Cache, StoringAUrlAgainKeepsOneEntryAndOneFileAndReplacesContent) {
    ASSERT_TRUE(cache.store("u", bytes("one"), "L1"));
    ASSERT_TRUE(cache.store("u", bytes("two two"), "L2"));
    Var root = index();
    const auto& items = root.get("cached_items").array();
    ASSERT_EQ(items.size(), 1u);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(home.path() + "/cache"))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{items.front().get("name").string()});
    data::Bytes content;
    std::string lastModified;
    ASSERT_TRUE(cache.lookup("u", content, lastModified));
    EXPECT_EQ(text(content), "two two");
    EXPECT_EQ(lastModified, "L2");
}

TEST_F(Cache, RefusesEmptyUrlOrContent) {
    EXPECT_FALSE(cache.store("", bytes("x"), ""));
    EXPECT_FALSE(cache.store("u", data::Bytes(), ""));
    EXPECT_FALSE(fs::exists(indexPath()));
}

TEST_F(Cache, DeletedContentFileIsAMissAndLeavesTheIndexAtTheNextStore) {
    ASSERT_TRUE(cache.store("gone", bytes("abc"), ""));
    std::string name = index().get("cached_items").array().front().get("name").string();
    fs::remove(home.path() + "/cache/" + name);
    data::Bytes content;
    std::string lastModified;
    EXPECT_FALSE(cache.lookup("gone", content, lastModified));
    ASSERT_TRUE(cache.store("other", bytes("def"), ""));
    Var root = index();
    const auto& items = root.get("cached_items").array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().get("identifier").string(), "other");
}

// Hand-written index files: each case says whether "u" is found.
TEST_F(Cache, IndexEntriesAreValidatedAgainstTheirFiles) {
    const std::string folder = home.path() + "/cache";
    writeFile(folder + "/abc", "12345");
    writeFile(home.path() + "/outside", "12345");
    struct Case {
        const char* label;
        std::string json;
        bool found;
    } cases[] = {
        {"valid", R"({"cached_items":[{"identifier":"u","name":"abc","file_size":5}]})", true},
        {"size zero", R"({"cached_items":[{"identifier":"u","name":"abc","file_size":0}]})", false},
        {"file one byte longer",
         R"({"cached_items":[{"identifier":"u","name":"abc","file_size":4}]})", false},
        {"missing name", R"({"cached_items":[{"identifier":"u","file_size":5}]})", false},
        {"array root", R"([{"identifier":"u","name":"abc","file_size":5}])", false},
        {"items not an array", R"({"cached_items":{"identifier":"u"}})", false},
        {"not JSON", "{cached_items", false},
        {"name leaves the cache folder",
         R"({"cached_items":[{"identifier":"u","name":"../outside","file_size":5}]})", false},
        {"later duplicate wins",
         R"({"cached_items":[{"identifier":"u","name":"nope","file_size":5},)"
         R"({"identifier":"u","name":"abc","file_size":5}]})",
         true},
    };
    for (const auto& c : cases) {
        writeFile(indexPath(), c.json);
        data::Bytes content;
        std::string lastModified;
        EXPECT_EQ(cache.lookup("u", content, lastModified), c.found) << c.label;
        if (c.found) {
            EXPECT_EQ(text(content), "12345") << c.label;
        }
    }
}

TEST_F(Cache, UnwritableCacheFolderIsLoggedAndStoresFail) {
    nettest::TemporaryHome other;
    writeFile(other.path() + "/cache", "a file where the folder should be");
    base::PlatformCacheHandler broken(other.path());
    EXPECT_TRUE(log.has("PlatformCache", "Failed to ensure cache directory presence"));
    EXPECT_FALSE(broken.store("u", bytes("x"), ""));
}

// A store that fails at any step, the content's write or the index's, leaves
// the previous copy indexed and whole, and no temporary file behind.
TEST_F(Cache, FailedStoreKeepsThePreviousEntry) {
    // Writes beyond the limit fail, as on a full disk. The URL is long, so
    // the index is always larger than the small second body.
    const std::string url = "https://ot.tavo/" + std::string(400, 'u');
    struct Case {
        const char* failingStep;
        size_t newBodySize;
    } cases[] = {{"content", 1000}, {"index", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingStep);
        ASSERT_TRUE(cache.store(url, bytes("the good copy"), "L1"));
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 200;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool stored = cache.store(url, bytes(std::string(c.newBodySize, 'n')), "L2");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
        EXPECT_FALSE(stored);

        data::Bytes content;
        std::string lastModified;
        ASSERT_TRUE(cache.lookup(url, content, lastModified));
        EXPECT_EQ(text(content), "the good copy");
        EXPECT_EQ(lastModified, "L1");
        for (const std::string& folder : {home.path(), home.path() + "/cache"})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
}

TEST_F(Cache, LinksAndSpecialFilesAreNeitherFollowedNorRead) {
    const std::string outside = home.path() + "/outside.txt";
    const std::string secret = "secret of another program";
    // The entry's file as the index names it (the name changes when an
    // entry is dropped and stored again).
    auto entryPath = [&] {
        return home.path() + "/cache/" +
               index().get("cached_items").array().front().get("name").string();
    };

    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"link at the entry's file",
         [&](const std::string& path) {
             fs::remove(path);
             fs::create_symlink(outside, path);
         }},
        {"FIFO at the entry's file",
         [&](const std::string& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(outside, secret);
        ASSERT_TRUE(cache.store("u", bytes(std::string(secret.size(), 'c')), "L"));
        c.plant(entryPath());
        data::Bytes content;
        std::string lastModified;
        EXPECT_FALSE(cache.lookup("u", content, lastModified));
        EXPECT_NE(text(content), secret);
        // A store never writes through what was planted; the outside file
        // stays as it was.
        EXPECT_TRUE(cache.store("u", bytes("fresh"), "L2"));
        EXPECT_EQ(readFile(outside), secret);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entryPath())));
        ASSERT_TRUE(cache.lookup("u", content, lastModified));
        EXPECT_EQ(text(content), "fresh");
    }

    // The index itself as a link: not read, and replaced rather than written
    // through.
    writeFile(outside, secret);
    fs::remove(indexPath());
    fs::create_symlink(outside, indexPath());
    EXPECT_TRUE(cache.store("v", bytes("x"), ""));
    EXPECT_EQ(readFile(outside), secret);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(indexPath())));

    // A link at the name the index used to be written to first.
    fs::create_symlink(outside, indexPath() + ".tmp" + std::to_string(::getpid()));
    EXPECT_TRUE(cache.store("w", bytes("y"), ""));
    EXPECT_EQ(readFile(outside), secret);
}

// The folder and every file of the cache are the user's alone, whatever
// the umask lets others see.
TEST_F(Cache, TheFolderAndItsFilesAreTheUsersAlone) {
    nettest::TemporaryHome fresh;
    const mode_t previous = ::umask(022);
    {
        base::PlatformCacheHandler mine(fresh.path());
        EXPECT_TRUE(mine.store("u", bytes("x"), "L"));
    }
    ::umask(previous);
    const std::string name = data::jsonToVar(readFile(fresh.path() + "/file_cache_content.json"))
                                 .get("cached_items")
                                 .array()
                                 .front()
                                 .get("name")
                                 .string();
    const std::pair<std::string, unsigned> expected[] = {
        {"cache", 0700},
        {"cache/" + name, 0600},
        {"file_cache_content.json", 0600},
        {"file_cache_content.lock", 0600},
    };
    for (const auto& [path, mode] : expected) {
        struct stat info {};
        ASSERT_EQ(::stat((fresh.path() + "/" + path).c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, mode) << path;
    }
}

// Anything in the lock file's place that is not a lock file of the user's
// would keep the cache from working for good: it is replaced (never
// followed or written through), and the log says so.
TEST_F(Cache, WhatIsNotALockFileOfTheUsersIsReplacedAndLogged) {
    const std::string outside = home.path() + "/outside.txt";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"link", [&](const std::string& p) { fs::create_symlink(outside, p); }},
        {"dangling link",
         [&](const std::string& p) { fs::create_symlink(home.path() + "/nowhere", p); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder",
         [](const std::string& p) {
             fs::create_directories(p + "/inside");
             writeFile(p + "/inside/file", "x");
         }},
        {"another user's file",
         [](const std::string& p) {
             writeFile(p, "");
             ASSERT_EQ(
                 ::chown(p.c_str(), testsupport::kUnprivilegedId, testsupport::kUnprivilegedId), 0);
         },
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away
        writeFile(outside, "outside");
        const std::string folder = home.path() + "/case" + std::to_string(number++);
        fs::create_directories(folder);
        const std::string lockFile = folder + "/file_cache_content.lock";
        c.plant(lockFile);
        testsupport::LogCapture captured;
        base::PlatformCacheHandler mine(folder);
        EXPECT_TRUE(mine.store("u", bytes("stored"), "L"));
        data::Bytes content;
        std::string lastModified;
        EXPECT_TRUE(mine.lookup("u", content, lastModified));
        EXPECT_EQ(readFile(outside), "outside");
        struct stat info {};
        ASSERT_EQ(::lstat(lockFile.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_TRUE(captured.contains("PlatformCache", "in place of the cache lock file"));
    }
}

TEST_F(Cache, FifoAtTheIndexNeitherBlocksNorIsRead) {
    ASSERT_TRUE(cache.store("u", bytes("x"), ""));
    fs::remove(indexPath());
    ASSERT_EQ(::mkfifo(indexPath().c_str(), 0600), 0);
    auto lookup = std::async(std::launch::async, [&] {
        data::Bytes content;
        std::string lastModified;
        return cache.lookup("u", content, lastModified);
    });
    // Generous: only catches an open that blocks.
    if (lookup.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the blocked reader go so that the test can end.
        int fd = ::open(indexPath().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        FAIL() << "the lookup blocked on the FIFO";
    }
    EXPECT_FALSE(lookup.get());
    // The next store replaces the FIFO with a real index.
    EXPECT_TRUE(cache.store("u", bytes("x"), ""));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(indexPath())));
}

// ---- across processes -------------------------------------------------------------
//
// Other processes are this test program started again (posix_spawn) in worker
// mode: forking a process whose threads may hold library locks is not safe.

std::string contentFor(const std::string& url) {
    return "content of " + url + std::string(url.size() * 37, '*');
}

// A pipe with both ends above descriptor 3 and closed at exec: only the
// copies a spawn makes on low descriptors reach a worker.
bool highPipe(int fds[2]) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    fds[0] = ::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10);
    fds[1] = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return true;
}

// Starts the test program as a worker; *out reads what it writes to
// descriptor 3, and what is written to *in (or its closing) reaches the
// worker's standard input.
pid_t spawnWorker(const std::string& mode, const std::string& folder, int number, int* out,
                  int* in = nullptr) {
    int fds[2];
    if (!highPipe(fds))
        return -1;
    int inFds[2] = {-1, -1};
    if (in && !highPipe(inFds)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (in)
        posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"OT_NET_WORKER=" + mode, "OT_NET_FOLDER=" + folder,
                                    "OT_NET_NUMBER=" + std::to_string(number)};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("OT_NET_", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CacheWorker.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (out)
        *out = fds[0];
    else
        ::close(fds[0]);
    if (in) {
        ::close(inFds[0]);
        *in = inFds[1];
    }
    return pid;
}

// What the "claim" worker holds claimed in the cache folder, as a writer at
// work in another pid namespace would: names with a pid nobody has here.
const char* const kClaimedByAWriter[] = {".x.99999999.0.0.tmp",
                                         "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};

// The two bodies the "replace" worker stores in turn for one URL.
std::string bigBody(int round) {
    return round % 2 == 0 ? std::string(3 << 20, 'a') : std::string(2 << 20, 'b');
}

char eventLetter(base::CacheLockEvent::Kind kind) {
    return "WHLTN"[kind];
}

// The worker side: does nothing unless started by spawnWorker.
TEST(CacheWorker, Run) {
    const char* mode = std::getenv("OT_NET_WORKER");
    if (!mode)
        GTEST_SKIP() << "runs only as a worker process";
    std::string folder = std::getenv("OT_NET_FOLDER");
    int number = std::atoi(std::getenv("OT_NET_NUMBER"));
    if (std::string(mode) == "holdcache") {
        // Holds the cache's lock as a cache operation does; with a number,
        // until its standard input ends, then releases it and ends.
        base::CacheLock lock(folder + "/" + base::PlatformCacheHandler::kLockFileName);
        char answer = lock.acquire(std::chrono::milliseconds(5000)) ? 'y' : 'n';
        (void)::write(3, &answer, 1);
        if (number <= 0)
            for (;;)
                ::pause();
        char done = 0;
        (void)::read(STDIN_FILENO, &done, 1);
        lock.release();
        ::_exit(0);
    }
    if (std::string(mode) == "claim") {
        // A writer at work: makes and claims the files kClaimedByAWriter
        // names in the folder and keeps them claimed until its standard
        // input ends.
        std::vector<sys::WorkClaim> claims;
        for (const char* name : kClaimedByAWriter) {
            const std::string path = folder + "/" + name;
            sys::Result<sys::WorkClaim> claim =
                sys::WorkClaim::onNew(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (!claim.ok() || !claim->locked())
                ::_exit(1);
            claims.push_back(std::move(*claim));
        }
        (void)::write(3, "y", 1);
        char done = 0;
        (void)::read(STDIN_FILENO, &done, 1);
        ::_exit(0);
    }
    if (std::string(mode) == "name") {
        std::string name = base::PlatformCacheHandler::newContentName();
        (void)::write(3, name.data(), name.size());
        ::_exit(0);
    }
    if (std::string(mode) == "replace") {
        // Replaces one URL's content with bodies of two sizes for ever and
        // tells after each store.
        base::PlatformCacheHandler mine(folder);
        for (int round = 0;; ++round) {
            char stored = mine.store("u", bytes(bigBody(round)), "L") ? 's' : 'f';
            (void)::write(3, &stored, 1);
        }
    }
    if (std::string(mode) == "terminate") {
        // A lookup that waits a minute for the lock; termination is requested
        // once it waits and the parent has closed our standard input. Every
        // decision of the lock is written as a letter.
        std::thread requester([] {
            char done = 0;
            (void)::read(STDIN_FILENO, &done, 1);
            sys::requestTerminate();
        });
        base::PlatformCacheHandler mine(folder,
                                        base::CacheLockWaits{std::chrono::milliseconds(60000)},
                                        [](const base::CacheLockEvent& event) {
                                            char letter = eventLetter(event.kind);
                                            (void)::write(3, &letter, 1);
                                        });
        data::Bytes content;
        std::string lastModified;
        bool found = mine.lookup("u", content, lastModified);
        requester.join();
        ::_exit(found ? 1 : 0);
    }
    nettest::ShortTimings timings;
    base::PlatformCacheHandler mine(folder);
    int failures = 0;
    for (int round = 0; round < 40; ++round) {
        std::string url = "https://ot.tavo/u" + std::to_string((round + number) % 7);
        if (!mine.store(url, bytes(contentFor(url)), "L" + url))
            ++failures;
        data::Bytes content;
        std::string lastModified;
        std::string other = "https://ot.tavo/u" + std::to_string((round * 3 + number) % 7);
        if (mine.lookup(other, content, lastModified) &&
            (text(content) != contentFor(other) || lastModified != "L" + other))
            ++failures;
    }
    ::_exit(failures == 0 ? 0 : 1);
}

TEST_F(Cache, ProcessesStoringOverlappingUrlsLeaveAConsistentIndex) {
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        pid_t pid = spawnWorker("store", home.path(), p, nullptr);
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Var root = index();
    const auto& items = root.get("cached_items").array();
    EXPECT_EQ(items.size(), 7u);
    std::set<std::string> names;
    for (const Var& item : items) {
        const std::string url = item.get("identifier").string();
        const std::string path = home.path() + "/cache/" + item.get("name").string();
        EXPECT_EQ(readFile(path), contentFor(url)) << url;
        EXPECT_EQ(item.get("file_size").integer(), static_cast<int64_t>(contentFor(url).size()));
        names.insert(item.get("name").string());
    }
    EXPECT_EQ(names.size(), items.size());
}

// A writer killed at any point of replacing an entry leaves the old or the
// new copy indexed and readable, and the next store clears its temporaries.
TEST_F(Cache, WriterKilledWhileReplacingAnEntryLeavesOneWholeCopy) {
    ASSERT_TRUE(cache.store("u", bytes(bigBody(1)), "L"));
    std::mt19937 random(12345);
    for (int kill = 0; kill < 16; ++kill) {
        int out = -1;
        pid_t pid = spawnWorker("replace", home.path(), 0, &out);
        ASSERT_GT(pid, 0);
        char stored = 0;
        ASSERT_EQ(::read(out, &stored, 1), 1);
        EXPECT_EQ(stored, 's');
        // The kill lands inside the following store: after the k-th change it
        // makes to the cache's folders (k drawn at random from 0 to 5).
        testsupport::FolderWatch watch({home.path(), home.path() + "/cache"});
        for (auto changes = random() % 6; changes > 0; --changes)
            watch.waitForChange(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(out);

        data::Bytes content;
        std::string lastModified;
        ASSERT_TRUE(cache.lookup("u", content, lastModified)) << "lost after kill " << kill;
        std::string body = text(content);
        EXPECT_TRUE(body == bigBody(0) || body == bigBody(1)) << "kill " << kill;
    }
    ASSERT_TRUE(cache.store("u", bytes("last"), "L"));
    for (const std::string& folder : {home.path(), home.path() + "/cache"})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    // Content files of stores killed before the index named them, or before
    // the copy they replaced was removed, are gone too.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(home.path() + "/cache"))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{
                         index().get("cached_items").array().front().get("name").string()});
}

// Whoever holds the lock removes what writers that ended left: temporaries
// and content files the index does not name, whatever pid their names carry
// (here one that lives, as a reused pid does). What a writer still works on
// stays, whichever pid namespace it runs in (here a pid nobody has), until
// that writer ends.
TEST_F(Cache, WhatEndedWritersLeftGoesAndWhatLiveWritersHoldStays) {
    ASSERT_TRUE(cache.store("u", bytes("indexed"), "L"));
    const std::string folder = home.path() + "/cache";
    const std::string living = std::to_string(::getpid());
    const std::vector<std::string> left = {
        folder + "/.aaaa." + living + ".0.0.tmp",
        home.path() + "/.file_cache_content.json." + living + ".7.1.tmp",
        folder + "/" + std::string(40, 'a'),
    };
    for (const std::string& path : left)
        writeFile(path, "left by a writer that ended");
    writeFile(folder + "/notes.txt", "not the cache's");
    int out = -1;
    int in = -1;
    pid_t writer = spawnWorker("claim", folder, 0, &out, &in);
    ASSERT_GT(writer, 0);
    char ready = 0;
    ASSERT_EQ(::read(out, &ready, 1), 1);
    ASSERT_EQ(ready, 'y');

    ASSERT_TRUE(cache.store("v", bytes("another"), "L"));
    for (const std::string& path : left)
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const char* name : kClaimedByAWriter)
        EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
    data::Bytes content;
    std::string lastModified;
    ASSERT_TRUE(cache.lookup("u", content, lastModified));
    EXPECT_EQ(text(content), "indexed");

    ::close(in);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    ::close(out);
    ASSERT_TRUE(cache.store("w", bytes("once more"), "L"));
    for (const char* name : kClaimedByAWriter)
        EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
}

// A worker holds the cache's lock, tells us, and keeps it until killed or,
// with `release`, until that descriptor is closed.
pid_t holdInChild(const std::string& folder, int* release = nullptr) {
    int out = -1;
    pid_t pid = spawnWorker("holdcache", folder, release ? 1 : 0, &out, release);
    if (pid <= 0)
        return -1;
    char c = 0;
    (void)::read(out, &c, 1);
    ::close(out);
    if (c != 'y') {
        if (release)
            ::close(*release);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// The decisions of a cache's lock, as its observer reports them.
class LockEvents {
public:
    static base::CacheLockObserver observe(const std::shared_ptr<LockEvents>& into) {
        return [into](const base::CacheLockEvent& event) {
            std::lock_guard<std::mutex> lock(into->m_mutex);
            into->m_letters += eventLetter(event.kind);
        };
    }
    std::string letters() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_letters;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_letters;
};

using std::chrono::milliseconds;

TEST_F(Cache, LiveHolderKeepsTheCacheAndNoOperationGoesOnWithoutTheLock) {
    ASSERT_TRUE(cache.store("u", bytes("before"), "L1"));
    const std::string indexBefore = readFile(indexPath());
    int release = -1;
    pid_t holder = holdInChild(home.path(), &release);
    ASSERT_GT(holder, 0);
    auto events = std::make_shared<LockEvents>();
    base::PlatformCacheHandler waiting(home.path(), base::CacheLockWaits{milliseconds(300)},
                                       LockEvents::observe(events));
    data::Bytes content;
    std::string lastModified;
    EXPECT_FALSE(waiting.store("u", bytes("while held"), "L2"));
    EXPECT_FALSE(waiting.lookup("u", content, lastModified));
    EXPECT_EQ(events->letters(), "WLWL");
    EXPECT_EQ(readFile(indexPath()), indexBefore);

    ::close(release);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A holder that dies leaves nothing behind: the next operation has the
    // lock at once.
    holder = holdInChild(home.path());
    ASSERT_GT(holder, 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(waiting.lookup("u", content, lastModified));
    EXPECT_EQ(text(content), "before");
    EXPECT_EQ(events->letters(), "WLWLH");
}

// A waiter in the kernel gets the lock when its holder lets go.
TEST_F(Cache, WaiterGetsTheLockWhenTheHolderLetsGo) {
    int release = -1;
    pid_t holder = holdInChild(home.path(), &release);
    ASSERT_GT(holder, 0);
    std::promise<void> waiting;
    bool told = false;
    base::PlatformCacheHandler mine(home.path(), base::CacheLockWaits{milliseconds(600000)},
                                    [&](const base::CacheLockEvent& event) {
                                        if (event.kind == base::CacheLockEvent::Waiting && !told) {
                                            told = true;
                                            waiting.set_value();
                                        }
                                    });
    std::future<bool> stored =
        std::async(std::launch::async, [&] { return mine.store("u", bytes("x"), ""); });
    waiting.get_future().wait();
    ::close(release);
    EXPECT_TRUE(stored.get());
    ::waitpid(holder, nullptr, 0);
}

// A lock wait ends as soon as termination is requested, however long it
// was given.
TEST_F(Cache, TerminationRequestEndsALockWait) {
    pid_t holder = holdInChild(home.path());
    ASSERT_GT(holder, 0);
    int out = -1;
    int in = -1;
    pid_t waiter = spawnWorker("terminate", home.path(), 0, &out, &in);
    ASSERT_GT(waiter, 0);
    char letter = 0;
    ASSERT_EQ(::read(out, &letter, 1), 1);
    EXPECT_EQ(letter, 'W');
    ::close(in);
    ASSERT_EQ(::read(out, &letter, 1), 1);
    EXPECT_EQ(letter, 'T');
    int status = 0;
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(out);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// Another process that makes the semaphore name older versions used (open
// to everyone) and keeps it taken has no say over the cache: it is neither
// waited for nor posted.
TEST(CacheLockSquatting, ASemaphoreUnderTheUsersOldNameIsNeverUsed) {
    nettest::TemporaryHome home;
    nettest::ShortTimings timings(/*lockMs=*/2000);
    const std::string name = "/179500on24-3r1sy570g9-pb92r27-" + std::to_string(::getuid());
    ::sem_unlink(name.c_str());
    sem_t* squatted = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0);
    ASSERT_NE(squatted, SEM_FAILED);
    base::PlatformCacheHandler cache;
    data::Bytes content;
    std::string lastModified;
    EXPECT_TRUE(cache.store("u", bytes("x"), "L"));
    EXPECT_TRUE(cache.lookup("u", content, lastModified));
    EXPECT_EQ(::sem_trywait(squatted), -1) << "the cache posted a semaphore it does not own";
    ::sem_close(squatted);
    ::sem_unlink(name.c_str());
}

TEST(CacheNames, FreshNamesDifferAcrossProcesses) {
    int out = -1;
    pid_t pid = spawnWorker("name", "", 0, &out);
    ASSERT_GT(pid, 0);
    std::string mine = base::PlatformCacheHandler::newContentName();
    char buffer[40];
    ASSERT_EQ(::read(out, buffer, 40), 40);
    ::close(out);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(std::string(buffer, 40), mine);
}

} // namespace
