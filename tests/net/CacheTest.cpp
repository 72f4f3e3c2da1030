// The download cache: index format and validation, store and lookup, and the
// interprocess lock across real processes.
#include <algorithm>
#include <boost/interprocess/sync/named_semaphore.hpp>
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
#include <spawn.h>
#include <unistd.h>

extern char** environ;

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "NetFixture.h"
#include "base/PlatformCacheHandler.h"
#include "data/Json.h"
#include "support/LogCapture.h"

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
    Cache() : cache(home.path(), semaphore.name()) {}

    std::string indexPath() const { return home.path() + "/file_cache_content.json"; }
    Var index() const { return data::jsonToVar(readFile(indexPath())); }

    nettest::TemporaryHome home;
    nettest::UniqueSemaphore semaphore;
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

TEST_F(Cache, StoringAUrlAgainKeepsItsNameAndReplacesContent) {
    ASSERT_TRUE(cache.store("u", bytes("one"), "L1"));
    std::string name = index().get("cached_items").array().front().get("name").string();
    ASSERT_TRUE(cache.store("u", bytes("two two"), "L2"));
    Var root = index();
    const auto& items = root.get("cached_items").array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().get("name").string(), name);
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
    base::PlatformCacheHandler broken(other.path(), semaphore.name());
    EXPECT_TRUE(log.has("PlatformCache", "Failed to ensure cache directory presence"));
    EXPECT_FALSE(broken.store("u", bytes("x"), ""));
}

TEST_F(Cache, FailedStoreKeepsThePreviousEntry) {
    ASSERT_TRUE(cache.store("u", bytes("the good copy"), "L1"));
    // Writes beyond 64 bytes fail, as on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool stored = cache.store("u", bytes(std::string(1000, 'n')), "L2");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    EXPECT_FALSE(stored);

    data::Bytes content;
    std::string lastModified;
    ASSERT_TRUE(cache.lookup("u", content, lastModified));
    EXPECT_EQ(text(content), "the good copy");
    EXPECT_EQ(lastModified, "L1");
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(home.path() + "/cache"))
        EXPECT_EQ(entry.path().filename().string().size(), 40u) << entry.path();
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
pid_t spawnWorker(const std::string& mode, const std::string& folder, const std::string& semaphore,
                  int number, int* out, int* in = nullptr) {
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
                                    "OT_NET_SEMAPHORE=" + semaphore,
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

// The worker side: does nothing unless started by spawnWorker.
TEST(CacheWorker, Run) {
    const char* mode = std::getenv("OT_NET_WORKER");
    if (!mode)
        GTEST_SKIP() << "runs only as a worker process";
    std::string folder = std::getenv("OT_NET_FOLDER");
    std::string semaphore = std::getenv("OT_NET_SEMAPHORE");
    int number = std::atoi(std::getenv("OT_NET_NUMBER"));
    if (std::string(mode) == "hold") {
        base::InterprocessLock lock(semaphore);
        char answer = lock.timedLock() ? 'y' : 'n';
        (void)::write(3, &answer, 1);
        for (;;)
            ::pause();
    }
    if (std::string(mode) == "holdcache") {
        // Holds the cache's lock as a cache operation does; with a number,
        // until its standard input ends, then releases it and ends.
        base::CacheLock lock(folder + "/" + base::PlatformCacheHandler::kLockFileName,
                             std::make_shared<base::InterprocessLock>(semaphore));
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
    if (std::string(mode) == "name") {
        std::string name = base::PlatformCacheHandler::newContentName();
        (void)::write(3, name.data(), name.size());
        ::_exit(0);
    }
    nettest::ShortTimings timings;
    base::PlatformCacheHandler mine(folder, semaphore);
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
        pid_t pid = spawnWorker("store", home.path(), semaphore.name(), p, nullptr);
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

// A worker takes a lock ("hold": the semaphore alone; "holdcache": the
// cache's lock file and semaphore), tells us, and keeps it until killed or,
// with `release`, until that descriptor is closed.
pid_t holdInChild(const std::string& mode, const std::string& folder, const std::string& name,
                  int* release = nullptr) {
    int out = -1;
    pid_t pid = spawnWorker(mode, folder, name, release ? 1 : 0, &out, release);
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

pid_t holdSemaphoreInChild(const std::string& name) {
    return holdInChild("hold", "", name);
}

// The decisions of a cache's lock and of its lock test, as its observer
// reports them.
class LockEvents {
public:
    using Event = base::CacheLockEvent;

    static base::CacheLockObserver observe(const std::shared_ptr<LockEvents>& into) {
        // Shared: the lock test's thread may outlive the test's cache.
        return [into](const Event& event) {
            std::lock_guard<std::mutex> lock(into->m_mutex);
            into->m_events.push_back(event);
            into->m_changed.notify_all();
        };
    }

    // Waits for the lock test to end; the deadline only catches a hang.
    bool waitForLockTest() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] {
            return std::any_of(m_events.begin(), m_events.end(),
                               [](const Event& e) { return e.kind == Event::LockTestDone; });
        });
    }

    // The acquisitions of the lock test or of the cache's operations.
    std::vector<Event> acquisitions(bool lockTest) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> found;
        for (const Event& e : m_events)
            if (e.lockTest == lockTest && e.kind != Event::LockTestDone)
                found.push_back(e);
        return found;
    }

    size_t count(Event::Kind kind) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                 [&](const Event& e) { return e.kind == kind; }));
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

using Kind = base::CacheLockEvent::Kind;
using std::chrono::milliseconds;

// Whoever of the store and the lock test takes the lock file first waits out
// the stale semaphore and takes it over; the other one either waits for the
// lock file in vain (its wait is the shorter) or finds everything free.
void expectOneTakeOver(const LockEvents& events, Kind storeIfTestTookOver,
                       Kind testIfStoreTookOver) {
    auto store = events.acquisitions(false);
    auto test = events.acquisitions(true);
    ASSERT_EQ(store.size(), 1u);
    ASSERT_EQ(test.size(), 1u);
    EXPECT_EQ(events.count(Kind::StaleRecovered), 1u);
    if (test[0].kind == Kind::StaleRecovered) {
        EXPECT_EQ(store[0].kind, storeIfTestTookOver);
    } else {
        EXPECT_EQ(store[0].kind, Kind::StaleRecovered);
        EXPECT_EQ(test[0].kind, testIfStoreTookOver);
    }
}

TEST_F(Cache, ProcessKilledWhileHoldingTheLockDelaysOthersOnlyUntilTheTimeout) {
    nettest::UniqueSemaphore own;
    pid_t holder = holdSemaphoreInChild(own.name());
    ASSERT_GT(holder, 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // The lock is stale: a store waits for the lock timeout, then goes on
    // without the lock.
    auto events = std::make_shared<LockEvents>();
    base::PlatformCacheHandler mine(home.path(), own.name(),
                                    base::CacheLockWaits{milliseconds(1000), milliseconds(3000)},
                                    LockEvents::observe(events));
    EXPECT_TRUE(mine.store("u", bytes("x"), ""));
    // The store's own wait ran out (it never had the semaphore in time), and
    // that wait was the lock timeout, not the lock test's longer one.
    auto store = events->acquisitions(false);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_NE(store[0].kind, Kind::Held);
    EXPECT_EQ(store[0].wait, milliseconds(1000));

    // The stale lock is freed by whoever waited it out, which says so.
    ASSERT_TRUE(events->waitForLockTest());
    EXPECT_EQ(events->acquisitions(true).at(0).wait, milliseconds(3000));
    expectOneTakeOver(*events, Kind::LiveHolder, Kind::Held);
    EXPECT_TRUE(log.has("PlatformCache", "The interprocess lock test did not release for 9 "
                                         "seconds. This is not normal; unlocking!"));
    // Free at once now.
    base::InterprocessLock lock(own.name());
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

// The same with the product's own waits (9 s lock test, 10 s lock timeout):
// the new cache's lock test frees the lock before the store gives up.
TEST_F(Cache, StaleLockIsFreedWithTheRealWaits) {
    nettest::UniqueSemaphore own;
    pid_t holder = holdSemaphoreInChild(own.name());
    ASSERT_GT(holder, 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    auto events = std::make_shared<LockEvents>();
    base::PlatformCacheHandler fresh(home.path(), own.name(), base::CacheLockWaits(),
                                     LockEvents::observe(events));
    EXPECT_TRUE(fresh.store("u", bytes("x"), ""));
    ASSERT_TRUE(events->waitForLockTest());
    auto store = events->acquisitions(false);
    auto test = events->acquisitions(true);
    ASSERT_EQ(store.size(), 1u);
    ASSERT_EQ(test.size(), 1u);
    EXPECT_EQ(store[0].wait, milliseconds(10000));
    EXPECT_EQ(test[0].wait, milliseconds(9000));
    // When the lock test had the lock file first, it freed the semaphore
    // before the store's longer wait ran out: the store then had it.
    // Otherwise the store took it over and the lock test, with the shorter
    // wait, left the lock file to it.
    expectOneTakeOver(*events, Kind::Held, Kind::LiveHolder);
    EXPECT_TRUE(log.contains("PlatformCache", "did not release for 9 seconds"));
}

// The semaphore's count is exactly 1: it can be taken once, not twice.
void expectCountOfOne(const std::string& name) {
    boost::interprocess::named_semaphore check(boost::interprocess::open_only, name.c_str());
    ASSERT_TRUE(check.try_wait()) << "the semaphore is still taken";
    EXPECT_FALSE(check.try_wait()) << "the semaphore's count was above 1";
    check.post();
}

TEST_F(Cache, LockLeftByADeadProcessIsRecoveredByTheNextOperationOfARunningProcess) {
    // The cache object exists before the holder dies: its construction-time
    // test saw a free lock.
    nettest::ShortTimings waits(/*lockMs=*/1000, /*lockTestMs=*/1000);
    base::PlatformCacheHandler running(home.path(), semaphore.name());
    ASSERT_TRUE(running.store("u", bytes("before"), ""));
    pid_t holder = holdInChild("holdcache", home.path(), semaphore.name());
    ASSERT_GT(holder, 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_TRUE(running.store("u", bytes("after"), ""));
    EXPECT_TRUE(log.has("PlatformCache", "The interprocess lock test did not release for 9 "
                                         "seconds. This is not normal; unlocking!"));
    // Recovered for good: free again, with its count back at 1, so later
    // operations neither wait nor let two holders in.
    expectCountOfOne(semaphore.name());
    log.clear();
    data::Bytes content;
    std::string lastModified;
    EXPECT_TRUE(running.lookup("u", content, lastModified));
    EXPECT_EQ(text(content), "after");
    EXPECT_FALSE(log.contains("PlatformCache", "unlocking"));
}

TEST_F(Cache, LiveHolderIsNeverUnlockedHoweverLongItHolds) {
    // The holder keeps the lock, alive, until the new cache's lock test and
    // its lookup have both waited in vain.
    int release = -1;
    pid_t holder = holdInChild("holdcache", home.path(), semaphore.name(), &release);
    ASSERT_GT(holder, 0);
    auto events = std::make_shared<LockEvents>();
    {
        base::PlatformCacheHandler fresh(home.path(), semaphore.name(),
                                         base::CacheLockWaits{milliseconds(500), milliseconds(500)},
                                         LockEvents::observe(events));
        // Its operations give up waiting and go on, but take nothing away
        // from the holder.
        data::Bytes content;
        std::string lastModified;
        EXPECT_FALSE(fresh.lookup("u", content, lastModified));
        EXPECT_TRUE(events->waitForLockTest());
    }
    auto lookup = events->acquisitions(false);
    auto test = events->acquisitions(true);
    ASSERT_EQ(lookup.size(), 1u);
    ASSERT_EQ(test.size(), 1u);
    EXPECT_EQ(lookup[0].kind, Kind::LiveHolder);
    EXPECT_EQ(test[0].kind, Kind::LiveHolder);
    ::close(release);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(log.contains("PlatformCache", "unlocking")) << log.dump();
    expectCountOfOne(semaphore.name());
}

TEST(CacheLockName, EachUserHasAPrivateSemaphore) {
    nettest::TemporaryHome home;
    base::PlatformCacheHandler::setDefaultSemaphoreName("");
    std::string name = base::PlatformCacheHandler::defaultSemaphoreName();
    EXPECT_EQ(name, std::string(base::PlatformCacheHandler::kSemaphoreName) + "-" +
                        std::to_string(::getuid()));
    // A semaphore made for this test shows the mode every such lock gets.
    std::string own = "ot-net-mode-" + std::to_string(::getpid());
    {
        base::InterprocessLock lock(own);
        ASSERT_TRUE(lock.isOpen());
        struct stat info {};
        ASSERT_EQ(::stat(("/dev/shm/sem." + own).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    boost::interprocess::named_semaphore::remove(own.c_str());
}

TEST(CacheNames, FreshNamesDifferAcrossProcesses) {
    int out = -1;
    pid_t pid = spawnWorker("name", "", "", 0, &out);
    ASSERT_GT(pid, 0);
    std::string mine = base::PlatformCacheHandler::newContentName();
    char buffer[40];
    ASSERT_EQ(::read(out, buffer, 40), 40);
    ::close(out);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(std::string(buffer, 40), mine);
}

} // namespace
