#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "PlatformTestSupport.h"
#include "base/SleepLock.h"
#include "base/StringUtil.h"
#include "support/FakeBusServer.h"
#include "sys/Bundle.h"
#include "sys/IdleInhibitor.h"
#include "tandem/PlatformOSX.h"
#include "tandem/SleepReason.h"

using namespace platformtest;

namespace {

// A stand-in for logind on a private socket: answers Inhibit with the read
// end of a pipe and keeps the write end, which reports when every copy of the
// lock's descriptor is closed.
class FakeLogind {
public:
    struct Call {
        std::string what, who, why, mode;
        int writeEnd;
    };

    explicit FakeLogind(const std::string& socketPath)
        : m_server(
              socketPath, [this](sd_bus_message* message) { return onMessage(message); }, true) {
        EXPECT_TRUE(m_server.listening());
    }
    ~FakeLogind() {
        m_server.stop();
        for (const Call& call : calls())
            ::close(call.writeEnd);
    }
    std::string address() const { return "unix:path=" + m_server.path(); }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Whether every descriptor of the lock handed out by call `index` is
    // closed, waiting for it: the pipe's write end, kept here, reports an
    // error once no read end is left.
    bool released(size_t index, int waitMs = 3000) {
        std::vector<Call> all = calls();
        if (index >= all.size())
            return false;
        pollfd entry{all[index].writeEnd, 0, 0};
        return ::poll(&entry, 1, waitMs) == 1 && (entry.revents & POLLERR) != 0;
    }
    bool releasedNow(size_t index) { return released(index, 0); }

private:
    int onMessage(sd_bus_message* message) {
        if (!sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit"))
            return 0;
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0)
            return -EINVAL;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({what, who, why, mode, ends[1]});
        }
        int r = sd_bus_reply_method_return(message, "h", ends[0]);
        ::close(ends[0]);
        return r;
    }

    std::mutex m_mutex;
    std::vector<Call> m_calls;
    // Last: its thread, which calls into the members above, ends first.
    testsupport::FakeBusServer m_server;
};

class SleepTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            setVariable(name, nullptr);
        // A bundle whose resources hold the shipped localisation files.
        std::string bundle = root() + "/Agent.app";
        m_locales = bundle + "/Contents/Resources/resources/locales";
        fs::create_directories(m_locales);
        for (const auto& entry :
             fs::directory_iterator(std::string(OT_SOURCE_DIR) + "/resources/locales")) {
            if (entry.path().filename().string().rfind("ot-", 0) == 0)
                fs::copy_file(entry.path(), m_locales + "/" + entry.path().filename().string());
        }
        m_logind = std::make_unique<FakeLogind>(root() + "/logind.socket");
        testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.mainBundlePath = bundle;
            c.inhibitorPeerAddress = m_logind->address();
        });
    }
    void TearDown() override {
        m_platformScope.reset();
        m_logind.reset();
        TempHomeTest::TearDown();
    }

    std::string m_locales;
    std::unique_ptr<FakeLogind> m_logind;
    testsupport::PlatformScope m_platformScope;
};

TEST_F(SleepTest, PreventingSleepHoldsOneIdleInhibitorUntilSleepIsAllowed) {
    setVariable("LANGUAGE", "de_DE");
    PlatformOSX platform;
    EXPECT_TRUE(platform.isSleepAllowed());
    platform.setSleepAllowed(true); // already allowed: nothing happens
    EXPECT_TRUE(m_logind->calls().empty());

    platform.setSleepAllowed(false);
    platform.setSleepAllowed(false); // the second call changes nothing
    EXPECT_FALSE(platform.isSleepAllowed());
    std::vector<FakeLogind::Call> calls = m_logind->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "idle");
    EXPECT_EQ(calls[0].who, "Orbela Tandem");
    EXPECT_EQ(calls[0].why, "Orbela Tandem verändert ein Gerät");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_FALSE(m_logind->releasedNow(0));

    platform.setSleepAllowed(true);
    EXPECT_TRUE(platform.isSleepAllowed());
    EXPECT_TRUE(m_logind->released(0));

    // Preventing again takes a new lock; destroying the platform object
    // releases it too.
    platform.setSleepAllowed(false);
    ASSERT_EQ(m_logind->calls().size(), 2u);
    EXPECT_FALSE(m_logind->releasedNow(1));
}

TEST_F(SleepTest, TheLockIsReleasedOnceWithTheLastOwner) {
    auto lock = std::make_shared<base::SleepLock>("testing");
    EXPECT_TRUE(lock->isCreated());
    EXPECT_TRUE(lock->isHolding());
    auto other = lock;
    lock.reset();
    EXPECT_FALSE(m_logind->releasedNow(0));
    other.reset();
    EXPECT_TRUE(m_logind->released(0));
    EXPECT_EQ(m_logind->calls().size(), 1u);
}

TEST_F(SleepTest, WithoutABusTheLockHoldsNothing) {
    testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
        c.inhibitorPeerAddress = "unix:path=" + root() + "/no-such.socket";
    });
    base::SleepLock lock("testing");
    EXPECT_TRUE(lock.isCreated());
    EXPECT_FALSE(lock.isHolding());

    PlatformOSX platform;
    platform.setSleepAllowed(false);
    EXPECT_FALSE(platform.isSleepAllowed());
    platform.setSleepAllowed(true);
    EXPECT_TRUE(platform.isSleepAllowed());
}

TEST_F(SleepTest, AMissingLocalisationFileGivesTheEnglishReason) {
    auto log = LogCapture::linesOnly();
    setVariable("LANGUAGE", "ja_JP");
    fs::remove(m_locales + "/ot-ja.xml");
    PlatformOSX platform;
    platform.setSleepAllowed(false);
    ASSERT_EQ(m_logind->calls().size(), 1u);
    EXPECT_EQ(m_logind->calls()[0].why, "Orbela Tandem is modifying a device");
    EXPECT_EQ(log->joinedLines(),
              (std::vector<std::string>{"ot: Failed to load localization xml"}));
}

struct ReasonCase {
    const char* what;
    const char* xml; // nullptr: no file
    const char* reason;
    std::vector<std::string> log;
};

TEST_F(SleepTest, ReasonTextFromALocalisationFile) {
    const char* fallback = "Orbela Tandem is modifying a device";
    const ReasonCase cases[] = {
        {"missing file", nullptr, fallback, {"ot: Failed to load localization xml"}},
        {"not XML", "<locstrings><string", fallback, {"ot: Failed to load localization xml"}},
        {"first layout only",
         "<resources><string name=\"REASON\">a</string><string name=\"B\">b</string></resources>",
         fallback,
         {"ot: Failed to read localization xml"}},
        {"a single entry is no list",
         "<locstrings><string id=\"REASON\">a</string></locstrings>",
         fallback,
         {"ot: Failed to read localization xml"}},
        {"no REASON entry",
         "<locstrings><string id=\"A\">a</string><string id=\"B\">b</string></locstrings>",
         fallback,
         {}},
        {"the first REASON wins, nested entries are skipped",
         "<locstrings><string id=\"REASON\"><b>x</b></string><string id=\"reason\">lower</string>"
         "<string id=\"REASON\">first</string><string id=\"REASON\">second</string></locstrings>",
         "first",
         {"ot: Found badly formated loc string"}},
    };
    int index = 0;
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = LogCapture::linesOnly();
        std::string path = root() + "/reason" + std::to_string(index++) + ".xml";
        if (c.xml)
            writeFile(path, c.xml);
        EXPECT_EQ(tandem::sleepReasonFromFile(path), c.reason);
        EXPECT_EQ(log->joinedLines(), c.log);
    }
}

TEST_F(SleepTest, EverySupportedLanguageShipsAReason) {
    auto log = LogCapture::linesOnly();
    std::string english = tandem::localisedSleepReason("en");
    EXPECT_EQ(english, "Orbela Tandem is modifying a device");
    for (const std::string& language : base::supportedLanguages()) {
        std::string code = base::toLowerCase(language);
        std::string reason = tandem::localisedSleepReason(code);
        EXPECT_FALSE(reason.empty()) << code;
        if (code.rfind("en", 0) != 0) {
            EXPECT_NE(reason, english) << code;
        }
    }
    EXPECT_TRUE(log->joinedLines().empty());
}

} // namespace
