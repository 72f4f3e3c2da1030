// The service harness: the agent's service start-up and main loop, run as a
// process against a loopback peer.

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "support/AgentTestSupport.h"
#include "support/Events.h"
#include "sys/FileLock.h"
#include "sys/Preferences.h"

using namespace agenttest;

namespace {

using Clock = std::chrono::steady_clock;

// A loopback TCP peer that accepts connections, keeps each open for a while
// and closes it without a word: every request to it fails after `hold`.
class SilentServer {
public:
    explicit SilentServer(std::chrono::milliseconds hold) : m_hold(hold) {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentServer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    std::vector<Clock::time_point> accepted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted;
    }
    // Waits until a connection has been accepted; whether one was.
    bool waitForConnection(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return !m_accepted.empty(); });
    }

private:
    void run() {
        std::vector<std::thread> holders;
        while (!m_stop) {
            int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                break;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_accepted.push_back(Clock::now());
            }
            m_changed.notify_all();
            holders.emplace_back([client, this] {
                // Until the hold has passed or the server goes.
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait_for(lock, m_hold, [this] { return m_stop.load(); });
                ::close(client);
            });
        }
        for (auto& holder : holders)
            holder.join();
    }

    std::chrono::milliseconds m_hold;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_accepted;
};

// A loopback port with nothing listening on it.
std::string closedServerBase() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// The index of the first log line whose text (after "NNNms ") is `text`; -1 when none.
long findLine(const std::vector<std::string>& log, const std::string& text) {
    for (size_t i = 0; i < log.size(); ++i) {
        size_t space = log[i].find("ms ");
        if (space != std::string::npos && log[i].substr(space + 3) == text)
            return static_cast<long>(i);
    }
    return -1;
}

long long millisecondsOf(const std::string& line) {
    return std::strtoll(line.c_str(), nullptr, 10);
}

class ServiceHarness : public TempHome {
protected:
    std::unique_ptr<Child> start(std::vector<std::string> options) {
        options.insert(options.begin(), harnessExecutable());
        auto child = std::make_unique<Child>(options, root() + "/harness.out");
        EXPECT_TRUE(child->started());
        return child;
    }
    // The log path the harness prints first.
    std::string logPathOf(Child& child) {
        EXPECT_TRUE(child.waitForOutput(20, [](const std::string& out) {
            return out.find('\n') != std::string::npos;
        })) << child.errors();
        std::string out = child.output();
        return out.substr(0, out.find('\n'));
    }
    bool waitForLogLine(const std::string& log, const std::string& text, double seconds) {
        return waitForFile(log, seconds,
                           [&](const std::string& t) { return findLine(lines(t), text) >= 0; });
    }
};

TEST_F(ServiceHarness, StartUpLogsConstructorsAndClearsBlockTermination) {
    // A regular file where the download cache's folder belongs.
    writeText(cacheFolder() + "/cache", "in the way");
    sys::UserDefaults before("com.tavomobile.Orbela-Tandem-Agent");
    before.setBool("AgentBlockTermination", true);
    ASSERT_TRUE(before.synchronize().ok());

    auto child = start({"--seconds", "0.5", "--server-base", closedServerBase()});
    std::string logPath = logPathOf(*child);
    ASSERT_TRUE(child->wait(30));
    EXPECT_EQ(child->exitStatus(), 0) << child->errors();

    EXPECT_EQ(fs::path(logPath).parent_path().string(), logFolder());
    EXPECT_EQ(fs::status(logPath).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(home() + "/Documents")) << "the user's documents are theirs";
    EXPECT_EQ(fs::path(logPath).filename().string().rfind("agent_log_", 0), 0u) << logPath;
    std::vector<std::string> log = lines(readText(logPath));
    EXPECT_GE(findLine(log, "PlatformCache Failed to ensure cache directory presence"), 0)
        << readText(logPath);

    sys::UserDefaults after("com.tavomobile.Orbela-Tandem-Agent");
    ASSERT_TRUE(after.boolValue("AgentBlockTermination").has_value());
    EXPECT_FALSE(*after.boolValue("AgentBlockTermination"));
}

TEST_F(ServiceHarness, FirstDownloadStartsAboutFiveSecondsAfterStartUp) {
    SilentServer server(std::chrono::milliseconds(0));
    auto started = Clock::now();
    auto child = start({"--seconds", "7", "--server-base", server.base()});
    std::string logPath = logPathOf(*child);
    ASSERT_TRUE(child->wait(40));
    EXPECT_EQ(child->exitStatus(), 0) << child->errors();

    std::vector<std::string> log = lines(readText(logPath));
    long updating = findLine(log, "DeviceFilterHandler Updating supported devices...");
    ASSERT_GE(updating, 0) << readText(logPath);
    // Not before the start delay; that it came soon after shows as an event:
    // the download reached the server before the service ended at 7 s.
    EXPECT_GE(millisecondsOf(log[updating]), 4900);

    auto accepted = server.accepted();
    ASSERT_FALSE(accepted.empty()) << "no download reached the server";
    double seconds = std::chrono::duration<double>(accepted.front() - started).count();
    EXPECT_GE(seconds, 4.9);
}

// A service manager's notification socket ($NOTIFY_SOCKET): collects what the
// service tells it.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path) {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifySocket() { ::close(m_socket); }
    // The next message, waiting up to `seconds` for it; "" when none came.
    std::string next(double seconds) {
        pollfd entry{m_socket, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(seconds * 1000)) != 1)
            return std::string();
        char buffer[4096];
        ssize_t length = ::recv(m_socket, buffer, sizeof buffer, 0);
        return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    }
    // The next message that holds `text`.
    std::string nextWith(const std::string& text, double seconds) {
        for (std::string message = next(seconds); !message.empty(); message = next(seconds))
            if (message.find(text) != std::string::npos)
                return message;
        return std::string();
    }

private:
    std::string m_path;
    int m_socket = -1;
};

TEST_F(ServiceHarness, TellsItsServiceManagerWhenReadyAndWhatItDid) {
    NotifySocket manager(root() + "/notify");
    setEnv("NOTIFY_SOCKET", root() + "/notify");
    auto child = start({"--server-base", closedServerBase()});
    // Ready after start-up, with the lists already read from the bundle.
    std::string ready = manager.nextWith("READY=1", 30);
    ASSERT_FALSE(ready.empty()) << child->errors();
    EXPECT_NE(ready.find("STATUS=Lists: supported "), std::string::npos) << ready;
    EXPECT_NE(ready.find(" (bundle), unsupported "), std::string::npos) << ready;
    EXPECT_NE(ready.find(". First check "), std::string::npos) << ready;
    // After the first check: the lists were not confirmed by the server.
    std::string checked = manager.nextWith("STATUS=", 30);
    EXPECT_NE(checked.find("(bundle, not confirmed)"), std::string::npos) << checked;
    EXPECT_NE(checked.find(". Checked "), std::string::npos) << checked;
    EXPECT_NE(checked.find(", next check "), std::string::npos) << checked;
    child->signal(SIGTERM);
    EXPECT_FALSE(manager.nextWith("STOPPING=1", 30).empty());
    ASSERT_TRUE(child->wait(20));
    EXPECT_EQ(child->exitStatus(), 0) << child->errors();
}

TEST_F(ServiceHarness, TerminateWhileWaitingEndsTheLoopBeforeTheLogCloses) {
    auto child = start({"--server-base", closedServerBase()});
    std::string logPath = logPathOf(*child);
    ASSERT_TRUE(waitForLogLine(logPath, "DeviceFilterHandler Next update in 1 hour.", 30))
        << readText(logPath);
    child->signal(SIGTERM);
    ASSERT_TRUE(child->wait(20));
    EXPECT_EQ(child->exitStatus(), 0) << child->errors();

    std::vector<std::string> log = lines(readText(logPath));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].substr(log[log.size() - 2].find("ms ") + 3),
              "DeviceFilterHandler Exit requested. Terminating update loop.");
    EXPECT_EQ(log.back().substr(log.back().find("ms ") + 3),
              "DeviceFilterHandler Device filter update loop terminated.");
}

TEST_F(ServiceHarness, TerminateDuringACycleEndsItsTransfersAtOnce) {
    // The peer keeps every connection open for a minute without a word, far
    // beyond the request's idle timeout: only the terminate request can end
    // the cycle in time. It comes from SIGTERM, or from --seconds while the
    // first download (5 s after start) is still waiting.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool signal;
    };
    const Case cases[] = {{"SIGTERM", {}, true}, {"--seconds", {"--seconds", "7"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SilentServer server(std::chrono::seconds(60));
        std::vector<std::string> options = {"--server-base", server.base()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto child = start(options);
        std::string logPath = logPathOf(*child);
        ASSERT_TRUE(
            waitForLogLine(logPath, "DeviceFilterHandler Updating supported devices...", 30));
        // The download has reached the peer.
        ASSERT_TRUE(server.waitForConnection(std::chrono::seconds(20)));
        if (c.signal)
            child->signal(SIGTERM);
        // Generous: the design ends the service within about a second of
        // the terminate request.
        ASSERT_TRUE(child->wait(10)) << readText(logPath);
        EXPECT_EQ(child->exitStatus(), 0) << child->errors();

        std::vector<std::string> log = lines(readText(logPath));
        long unsupported = findLine(log, "DeviceFilterHandler Updating unsupported devices...");
        long next = findLine(log, "DeviceFilterHandler Next update in 1 hour.");
        long exitRequested =
            findLine(log, "DeviceFilterHandler Exit requested. Terminating update loop.");
        long terminated =
            findLine(log, "DeviceFilterHandler Device filter update loop terminated.");
        ASSERT_GE(unsupported, 0) << readText(logPath) << child->errors();
        EXPECT_LT(unsupported, next);
        EXPECT_LT(next, exitRequested);
        EXPECT_EQ(terminated, static_cast<long>(log.size()) - 1);
        EXPECT_GE(server.accepted().size(), 1u);
    }
}

// The log file the service has written at least one line to; "" when none.
std::string firstLogWithALine(const std::string& folder) {
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (readText(it->path().string()).find('\n') != std::string::npos)
            return it->path().string();
    }
    return std::string();
}

// Another process that keeps the agent's preference lock or the cache's lock
// stops neither the start-up nor the end (SIGTERM, or the --seconds limit):
// start-up gives up the wait and says so, and the service ends at once.
TEST_F(ServiceHarness, LocksHeldByOthersHoldUpNeitherStartUpNorTermination) {
    struct Case {
        const char* what;
        std::string lockFile;
        const char* before;            // the log line SIGTERM follows; any line when null
        const char* after;             // a line the log then holds, when not null
        const char* seconds = nullptr; // --seconds, which ends it instead of SIGTERM
    };
    const Case cases[] = {
        {"preference lock",
         home() + "/.config/preferences/com.tavomobile.Orbela-Tandem-Agent.plist.lock", nullptr,
         "autoupdate Failed to save AgentBlockTermination."},
        {"cache lock", home() + "/.cache/Tavo/Orbela Tandem/file_cache_content.lock",
         "DeviceFilterHandler Updating supported devices...", nullptr},
        {"cache lock, run for seconds",
         home() + "/.cache/Tavo/Orbela Tandem/file_cache_content.lock",
         "DeviceFilterHandler Updating supported devices...", nullptr, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(logFolder());
        fs::create_directories(fs::path(c.lockFile).parent_path());
        sys::FileLock holder(c.lockFile);
        ASSERT_EQ(holder.lockWithin(std::chrono::milliseconds(0)), sys::FileLock::Wait::Locked);
        std::vector<std::string> arguments = {"--server-base", closedServerBase()};
        if (c.seconds)
            arguments.insert(arguments.end(), {"--seconds", c.seconds});
        auto child = start(arguments);
        std::string logPath;
        testsupport::waitForFiles(
            logFolder(), [&] { return !(logPath = firstLogWithALine(logFolder())).empty(); },
            std::chrono::seconds(30));
        ASSERT_FALSE(logPath.empty()) << child->errors();
        if (c.before) {
            ASSERT_TRUE(waitForLogLine(logPath, c.before, 30)) << readText(logPath);
        }
        if (!c.seconds)
            child->signal(SIGTERM);
        // Generous: the design ends the service within about a second (the
        // lock wait it must not sit out is 10 s).
        ASSERT_TRUE(child->wait(8)) << readText(logPath);
        EXPECT_EQ(child->exitStatus(), 0) << child->errors();
        if (c.after) {
            EXPECT_GE(findLine(lines(readText(logPath)), c.after), 0) << readText(logPath);
        }
    }
}

TEST_F(ServiceHarness, TerminateDuringTheStartDelayEndsTheLoopAtOnce) {
    auto child = start({"--server-base", closedServerBase()});
    // Printed once start-up is done: the update loop is in its 5-second delay.
    std::string logPath = logPathOf(*child);
    child->signal(SIGTERM);
    ASSERT_TRUE(child->wait(20)) << "hang guard";
    EXPECT_EQ(child->exitStatus(), 0) << child->errors();

    std::vector<std::string> log = lines(readText(logPath));
    EXPECT_LT(findLine(log, "DeviceFilterHandler Updating supported devices..."), 0);
    long terminated = findLine(log, "DeviceFilterHandler Device filter update loop terminated.");
    ASSERT_GE(terminated, 0) << readText(logPath);
    EXPECT_EQ(terminated, static_cast<long>(log.size()) - 1);
    // By the log's own clock the loop ended inside the delay, not after it.
    EXPECT_LT(millisecondsOf(log[terminated]), 5000) << readText(logPath);
}

TEST_F(ServiceHarness, ArrivalsDuringExitNeverReachReleasedServices) {
    // Device folders without "idVendor" keep arriving on the simulated bus
    // (each check says "VendorID is missing" on standard output) until the
    // service has ended: the arrival thread is stopped and joined before
    // the services it calls go.
    const std::string usb = root() + "/usb";
    const std::string staging = root() + "/staging";
    fs::create_directories(usb);
    fs::create_directories(staging);
    auto child = start({"--server-base", closedServerBase(), "--simulate-usb-root", usb});
    logPathOf(*child);

    std::atomic<bool> ended{false};
    std::thread feeder([&] {
        for (int n = 0; !ended.load(); ++n) {
            const std::string name = "1-" + std::to_string(n);
            fs::create_directory(staging + "/" + name);
            fs::rename(staging + "/" + name, usb + "/" + name);
        }
    });
    bool seen = child->waitForOutput(20, [](const std::string& out) {
        return out.find("VendorID is missing") != std::string::npos;
    });
    child->signal(SIGTERM);
    bool done = child->wait(20);
    ended = true;
    feeder.join();
    ASSERT_TRUE(seen) << child->errors();
    ASSERT_TRUE(done) << "hang guard";
    EXPECT_EQ(child->exitStatus(), 0) << child->errors();
    EXPECT_EQ(child->errors(), "");
}

TEST_F(ServiceHarness, CommandLine) {
    const std::string usb = root() + "/usb";
    fs::create_directories(usb);
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string outputStart; // standard output begins with this ("": is empty)
        std::string error;       // standard error holds this ("": is empty)
        std::string outputHolds = {};
    };
    const Case cases[] = {
        {{"--help"},
         0,
         "usage: orbela-agent-service [--bundle PATH]",
         "",
         "  --seconds N              quit as a terminate request would after N seconds"},
        {{"--version"}, 0, "orbela-agent-service 2.20.8.0\n", ""},
        {{"--bogus", "1"}, 2, "", "orbela-agent-service: unknown option --bogus\nusage: "},
        {{"--seconds", "x"}, 2, "", "bad --seconds x"},
        {{"--bundle"}, 2, "", "--bundle needs a value"},
        // Values the clock cannot count down are refused, not taken as 0.
        {{"--seconds", "9223372036854775"}, 2, "", "bad --seconds 9223372036854775"},
        {{"--seconds", "inf"}, 2, "", "bad --seconds inf"},
        {{"--seconds", "1e3"}, 2, "", "bad --seconds 1e3"},
        // The GNU form --name=value.
        {{"--seconds=x"}, 2, "", "bad --seconds x"},
        {{"--bogus=1"}, 2, "", "unknown option --bogus=1"},
        {{"--seconds=0", "--server-base=" + closedServerBase(), "--simulate-usb-root=" + usb},
         0,
         root(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        auto child = start(c.options);
        ASSERT_TRUE(child->wait(20));
        EXPECT_EQ(child->exitStatus(), c.status);
        if (c.outputStart.empty())
            EXPECT_EQ(child->output(), "");
        else
            EXPECT_EQ(child->output().rfind(c.outputStart, 0), 0u) << child->output();
        if (!c.outputHolds.empty()) {
            EXPECT_NE(child->output().find(c.outputHolds), std::string::npos) << child->output();
        }
        if (c.error.empty())
            EXPECT_EQ(child->errors(), "");
        else
            EXPECT_NE(child->errors().find(c.error), std::string::npos) << child->errors();
    }
}

} // namespace
