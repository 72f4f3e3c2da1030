/*
 * Tests the logging layer: message routing to a registered receiver, analytics events and their
 * log summary, and the agent's file log. The file log is a Log bound to one path; it is fed
 * through AgentLogReceiver once that receiver is set as the global one. createLog picks a
 * time-stamped name in the home's logs folder and prunes older files, and each line may also go to
 * the journal through a replaceable sink. A temporary home, a manual clock and a log capture make
 * file names, elapsed times and captured lines predictable.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "TempHome.h"
#include "base/AgentLog.h"
#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "sys/Journal.h"

using namespace base;

TEST(LoggingTest, LinesReachOnlyALiveReceiver) {
    // Messages sent while no receiver is registered are discarded, not queued for the capture made
    // next.
    logMessage("Agent", "dropped before registration");
    auto capture = testsupport::LogCapture::linesOnly();
    logMessage("Agent", "hello");
    // The arguments after the tag are streamed one after another into one text, so 42, 1.5, a char
    // and -7LL give "n = 42, x = 1.5 -7".
    logMessage("Count", "n = ", 42, ", x = ", 1.5, ' ', -7LL);
    logMessage("Empty", 3);
    EXPECT_EQ(capture->lines(),
              (std::vector<testsupport::LogCapture::Line>{
                  {"Agent", "hello"}, {"Count", "n = 42, x = 1.5 -7"}, {"Empty", "3"}}));
    capture.reset(); // the registry holds only a weak reference
    logMessage("Agent", "dropped after destruction");
    // A new capture registered after the old one died receives lines again, and only the one sent
    // after it.
    auto replacement = testsupport::LogCapture::linesOnly();
    logMessage("Agent", "again");
    EXPECT_EQ(replacement->lines().size(), 1u);
}

// This receiver keeps every event, so the test can check what reaches analytics unchanged.
class RecordingAnalytics : public AnalyticsReceiver {
public:
    void receive(const AnalyticsEvent& event) override { events.push_back(event); }
    std::vector<AnalyticsEvent> events;
};

TEST(LoggingTest, AnalyticsEventIsHandedOnAndSummarised) {
    auto capture = testsupport::LogCapture::linesOnly();
    AnalyticsEvent plain;
    plain.category = "InstallState";
    plain.action = "NewInstall";
    plain.label = "";
    reportAnalyticsEvent(plain); // no analytics receiver: nothing at all
    EXPECT_TRUE(capture->lines().empty());

    auto analytics = std::make_shared<RecordingAnalytics>();
    setAnalyticsReceiver(analytics);
    // Once a receiver is set, each event is handed on whole and also summarised in one "analytics"
    // log line.
    reportAnalyticsEvent(plain);
    // The summary adds the label and the value only when present: the plain event's empty label
    // and unset hasValue leave both out, as the first expected line shows.
    AnalyticsEvent full = plain;
    full.label = "2.20.8.0";
    full.value = 3;
    full.hasValue = true;
    // Custom dimensions travel to the receiver but are left out of the summary.
    full.customDimensions[1] = "not in summary";
    reportAnalyticsEvent(full);
    AnalyticsEvent defaults;
    // A default-constructed event shows "undefined" for category, action and label, whereas the
    // plain event's explicitly empty label was left out.
    reportAnalyticsEvent(defaults);
    ASSERT_EQ(analytics->events.size(), 3u);
    EXPECT_EQ(analytics->events[1].customDimensions.at(1), "not in summary");
    EXPECT_EQ(capture->lines(),
              (std::vector<testsupport::LogCapture::Line>{
                  {"analytics", "event = InstallState / NewInstall"},
                  {"analytics", "event = InstallState / NewInstall / 2.20.8.0 / 3"},
                  {"analytics", "event = undefined / undefined / undefined"}}));
}

class AgentLogTest : public TempHome {};

TEST_F(AgentLogTest, FileNameFromUtcTime) {
    // 1714566645 seconds is 2024-05-01 12:30:45 UTC, and each field is zero-padded into the name.
    EXPECT_EQ(logFileNameForTime(1714566645), "agent_log_2024_05_01T12_30_45Z.txt");
    // Even the largest 64-bit time yields a name of the same shape, pinned here to the one shown.
    EXPECT_EQ(logFileNameForTime(INT64_MAX), "agent_log_1970_01_01T00_00_01Z.txt");
}

TEST_F(AgentLogTest, LinesCarryElapsedMillisecondsTagAndText) {
    // The elapsed time is the clock's, truncated to whole milliseconds.
    testsupport::ManualClock clock;
    // While this scope lives, the log's elapsed times come from the manual clock.
    sys::ScopedClockForTesting clockScope(clock);
    std::string path = root() + "/log.txt";
    {
        auto log = std::make_shared<Log>(path);
        auto receiver = std::make_shared<AgentLogReceiver>(log);
        setGlobalLogReceiver(receiver);
        logMessage("DeviceFilterHandler", "Start device filter update loop");
        // 999 µs is under one millisecond, so the second line still reads 0ms. The total then
        // becomes 999 + 5002001 = 5003000 µs, which prints as 5003ms.
        clock.advance(std::chrono::microseconds(999));
        // An empty tag still keeps its separating space, which gives two spaces after "0ms".
        logMessage("", "no tag");
        clock.advance(std::chrono::microseconds(5002001));
        logMessage("Late", "line");
        // Flushed at once: readable while the log is still open.
        EXPECT_NE(readText(path).find("Start device filter update loop\n"), std::string::npos);
    }
    // Each line is the elapsed milliseconds with "ms", a space, the tag, a space and the text,
    // ended by a newline.
    EXPECT_EQ(readText(path), "0ms DeviceFilterHandler Start device filter update loop\n"
                              "0ms  no tag\n"
                              "5003ms Late line\n");
}

// A log is always a file of its own making: what is at its path already is
// neither emptied nor written.
TEST_F(AgentLogTest, AnExistingFileIsNeverOpenedAndFailureDropsLines) {
    std::string path = root() + "/log.txt";
    ASSERT_TRUE(testsupport::writeText(path, "old content\n", 0644));
    // A Log opened on a path that already exists stays closed, and writes to it are dropped.
    Log existing(path);
    existing.write("a", " ", "b");
    EXPECT_FALSE(existing.isOpen());
    EXPECT_EQ(readText(path), "old content\n");
    Log made(root() + "/new.txt");
    struct stat info {};
    ASSERT_EQ(::stat((root() + "/new.txt").c_str(), &info), 0);
    // A new log file is created with owner-only read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a log holds URLs and device identifiers";
    Log broken(root() + "/missing/dir/log.txt");
    broken.write("a", " ", "b"); // silently dropped
    // A Log creates no missing parent folders; createLog, by contrast, makes the logs folder
    // itself, as a later test checks.
    EXPECT_FALSE(exists(root() + "/missing"));
}

// Each start writes a new log of its own: a second start in the same second,
// or a file another user made in advance under the next second's name, gets
// the next free name, and the earlier log and the planted file stay as they
// were. Starts within one second are kept and pruned in their order.
TEST_F(AgentLogTest, EachStartGetsANewLogOfItsOwn) {
    const std::string logs = home() + "/.local/state/Tavo/Orbela Tandem/logs";
    const int64_t now = time(nullptr);
    std::vector<std::string> planted;
    // Names for four consecutive seconds are planted with mode 0666, so both starts meet a taken
    // name even if the clock crosses a second boundary during the test.
    for (int64_t second = now; second <= now + 3; ++second) {
        planted.push_back(logs + "/" + logFileNameForTime(second));
        ASSERT_TRUE(testsupport::writeText(planted.back(), "planted\n", 0666));
    }
    auto first = createLog();
    first->write("Agent", " ", "first start");
    // The second start in the same second must get another free name instead of reopening the
    // first log.
    auto second = createLog();
    second->write("Agent", " ", "second start");
    ASSERT_TRUE(first->isOpen() && second->isOpen());
    EXPECT_NE(first->path(), second->path());
    for (const std::string& path : planted) {
        EXPECT_NE(first->path(), path);
        EXPECT_EQ(readText(path), "planted\n") << path;
    }
    EXPECT_NE(readText(first->path()).find("Agent first start"), std::string::npos);
    EXPECT_NE(readText(second->path()).find("Agent second start"), std::string::npos);
    // The second start's line must not appear in the first log, so the two never share a file.
    EXPECT_EQ(readText(first->path()).find("second start"), std::string::npos);

    const std::string folder = root() + "/order";
    // Ten numbered logs of one second plus one log of the next second: pruning to 3 keeps the
    // newest by time, then by number.
    for (unsigned number = 1; number <= 10; ++number)
        writeText(folder + "/" + logFileNameForTime(1714566645, number), "");
    writeText(folder + "/" + logFileNameForTime(1714566646), "");
    pruneLogFiles(folder, 3);
    std::set<std::string> kept;
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
        kept.insert(it->path().filename().string());
    // Number 10 is kept over number 9's elders, so numbers compare as numbers, not as text, and
    // all numbered names of a second come before the next second's name.
    EXPECT_EQ(kept, (std::set<std::string>{"agent_log_2024_05_01T12_30_45Z_9.txt",
                                           "agent_log_2024_05_01T12_30_45Z_10.txt",
                                           "agent_log_2024_05_01T12_30_46Z.txt"}));
}

TEST_F(AgentLogTest, ConcurrentLinesNeverInterleaveAndTimesNeverDecrease) {
    std::string path = root() + "/log.txt";
    auto log = std::make_shared<Log>(path);
    std::vector<std::thread> threads;
    // Four threads write 200 lines each into one Log, 800 in all, each tagged with its thread and
    // carrying 50 copies of that thread's letter.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                log->write("T" + std::to_string(t), " ", std::string(50, char('a' + t)));
        });
    for (auto& thread : threads)
        thread.join();
    std::string text = readText(path);
    // A whole-line match rejects any line that another thread's text cut into.
    std::regex line("(\\d+)ms T([0-3]) ([a-d]{50})");
    long long previous = -1;
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string one = text.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        // The letter must belong to the tag's thread, so one write's content is never mixed with
        // another's.
        EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[2]));
        // Times never decreasing in file order means each line is stamped and written in one
        // ordered step.
        EXPECT_GE(std::stoll(m[1]), previous);
        previous = std::stoll(m[1]);
        ++count;
        start = end + 1;
    }
    EXPECT_EQ(count, 800);
}

TEST_F(AgentLogTest, CreateLogMakesTimeStampedFileInLogsFolder) {
    testsupport::ManualClock clock;
    sys::ScopedClockForTesting clockScope(clock);
    // The 1.5 s advance lands in second 01 of the name, so the fraction is dropped rather than
    // rounded.
    clock.advance(std::chrono::milliseconds(1500));
    auto log = createLog();
    std::string logs = home() + "/.local/state/Tavo/Orbela Tandem/logs";
    EXPECT_TRUE(isDir(logs));
    EXPECT_EQ(log->path(), logs + "/agent_log_2026_01_01T00_00_01Z.txt");
    log->write("Agent", " ", "started");
    // The elapsed prefix depends on the clock, so only the end of the line is matched.
    EXPECT_NE(readText(log->path()).find("ms Agent started\n"), std::string::npos);
}

TEST_F(AgentLogTest, NeverWritesThroughALinkAtItsPath) {
    std::string victim = root() + "/victim.txt";
    writeText(victim, "keep me\n");
    std::string path = root() + "/log.txt";
    // The log path is a symbolic link to a file whose content must stay as it was.
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    Log log(path);
    log.write("Agent", " ", "started");
    EXPECT_EQ(readText(victim), "keep me\n");
}

TEST_F(AgentLogTest, CreateLogKeepsTheTwentyNewestLogFilesAndNothingElseGoes) {
    const std::string logs = home() + "/.local/state/Tavo/Orbela Tandem/logs";
    // This builds names for seconds 00 to 49 of one minute in 2020, all older than the log
    // createLog makes now.
    auto oldLog = [&](int i) {
        char name[64];
        std::snprintf(name, sizeof name, "agent_log_2020_01_01T00_00_%02dZ.txt", i);
        return logs + "/" + name;
    };
    for (int i = 0; i < 50; ++i)
        writeText(oldLog(i), "old\n");
    // Not log files of the pattern, or not regular files: they stay.
    const std::string outside = root() + "/outside.txt";
    writeText(outside, "elsewhere\n");
    const std::vector<std::string> others = {logs + "/notes.txt", logs + "/agent_log.txt",
                                             logs + "/agent_log_1999.txt.gz"};
    for (const std::string& other : others)
        writeText(other, "other\n");
    ASSERT_TRUE(boost::filesystem::create_directories(logs + "/agent_log_0000_folder.txt"));
    ASSERT_EQ(::symlink(outside.c_str(), (logs + "/agent_log_0000_link.txt").c_str()), 0);

    auto log = createLog();

    std::vector<std::string> kept;
    for (boost::filesystem::directory_iterator it(logs), end; it != end; ++it) {
        std::string name = it->path().filename().string();
        // Only regular files count, judged on the entry itself through symlink_status, with names
        // of the form agent_log_…txt; these match what pruning may remove.
        if (boost::filesystem::is_regular_file(it->symlink_status()) &&
            name.rfind("agent_log_", 0) == 0 && name.size() > 14 &&
            name.compare(name.size() - 4, 4, ".txt") == 0)
            kept.push_back(it->path().string());
    }
    EXPECT_EQ(kept.size(), kKeptLogFiles);
    EXPECT_TRUE(exists(log->path()));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(exists(oldLog(i)), i >= 50 - int(kKeptLogFiles) + 1) << i;
    for (const std::string& other : others)
        EXPECT_TRUE(exists(other)) << other;
    EXPECT_TRUE(isDir(logs + "/agent_log_0000_folder.txt"));
    // The link itself is not removed, and its target outside the folder is untouched.
    EXPECT_TRUE(boost::filesystem::is_symlink(logs + "/agent_log_0000_link.txt"));
    EXPECT_EQ(readText(outside), "elsewhere\n");
    struct stat info {};
    ASSERT_EQ(::stat(log->path().c_str(), &info), 0);
    // createLog also makes its file owner-only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AgentLogTest, TheLogJustOpenedStaysWhenTheClockIsBehindTheOlderLogs) {
    const std::string logs = home() + "/.local/state/Tavo/Orbela Tandem/logs";
    // Thirty logs dated 2099 are newer than the present time, yet the log just opened must still
    // survive pruning.
    for (int i = 0; i < 30; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "agent_log_2099_01_01T00_00_%02dZ.txt", i);
        writeText(logs + "/" + name, "from a later clock\n");
    }
    auto log = createLog();
    log->write("Agent", " ", "started");
    ASSERT_TRUE(exists(log->path()));
    EXPECT_NE(readText(log->path()).find("Agent started"), std::string::npos);
    size_t count = 0;
    for (boost::filesystem::directory_iterator it(logs), end; it != end; ++it)
        ++count;
    // 30 + 1 files trimmed to 20 keep the new log and the 19 newest 2099 files, seconds 11 to 29,
    // so 29 stays and 10 goes.
    EXPECT_EQ(count, kKeptLogFiles);
    EXPECT_TRUE(exists(logs + "/agent_log_2099_01_01T00_00_29Z.txt"));
    EXPECT_FALSE(exists(logs + "/agent_log_2099_01_01T00_00_10Z.txt"));
}

TEST_F(AgentLogTest, LinesGoToTheJournalWithTagIdentifierAndPriority) {
    struct Case {
        std::string tag, text, priority;
    };
    const Case cases[] = {
        {"DeviceFilterHandler", "Start device filter update loop", "6"},
        {"Agent", "started", "6"},
        {"DeviceFilterHandler", "Failed to download device list!", "4"},
        {"HttpHandler", "GET errorCode = 6, domain = curl", "4"},
        {"CREATEDIR", "Failed", "4"},
        {"PlatformCache", "Cannot lock the cache", "4"},
    };
    std::vector<std::vector<std::string>> sent;
    Log log(root() + "/log.txt");
    // The sink replaces the real journal, so each line's fields are captured instead of sent.
    log.setJournalSink([&](const std::vector<std::string>& fields) { sent.push_back(fields); });
    for (const Case& c : cases)
        log.write(c.tag, " ", c.text);
    ASSERT_EQ(sent.size(), std::size(cases));
    for (size_t i = 0; i < sent.size(); ++i) {
        const Case& c = cases[i];
        // Fields come in this order: the whole line as MESSAGE, the priority, the fixed
        // identifier, then the tag in its own field. The table pins syslog priority 4 (warning)
        // for the failure lines and 6 (informational) for the others.
        EXPECT_EQ(sent[i], (std::vector<std::string>{
                               "MESSAGE=" + c.tag + " " + c.text, "PRIORITY=" + c.priority,
                               "SYSLOG_IDENTIFIER=orbela-agent-service", "ORBELA_TAG=" + c.tag}));
    }
    // The file has every line as well.
    EXPECT_NE(readText(root() + "/log.txt").find("ms CREATEDIR Failed\n"), std::string::npos);
}

namespace {

// These globals hold the fields seen by the last fake call and the result it returns; they are
// globals because the fake is passed as a plain function pointer.
std::vector<std::string> g_journalFields;
int g_journalResult = 0;

// Stands in for the journal's sd_journal_sendv.
int fakeJournalSend(const struct iovec* fields, int count) {
    g_journalFields.clear();
    for (int i = 0; i < count; ++i)
        g_journalFields.emplace_back(static_cast<const char*>(fields[i].iov_base),
                                     fields[i].iov_len);
    return g_journalResult;
}

} // namespace

TEST_F(AgentLogTest, JournalEntryIsHandedToTheJournalFieldByField) {
    // Text with '=' and non-ASCII letters checks that fields are passed through byte for byte,
    // unescaped.
    const std::vector<std::string> fields = journalFields("Agent", "line with = and ünïcode");
    g_journalResult = 0;
    EXPECT_TRUE(sys::sendJournalEntry(fields, &fakeJournalSend).ok());
    EXPECT_EQ(g_journalFields, fields);
    // A negative result, here -EINVAL, makes sendJournalEntry report failure.
    g_journalResult = -22;
    EXPECT_FALSE(sys::sendJournalEntry(fields, &fakeJournalSend).ok());
    g_journalFields.clear();
    // An empty field list is rejected with EINVAL before the send function is called, as the
    // still-empty capture shows.
    EXPECT_EQ(sys::sendJournalEntry({}, &fakeJournalSend).errorNumber(), EINVAL);
    EXPECT_TRUE(g_journalFields.empty());
}

TEST_F(AgentLogTest, JournalIsUsedUnderSystemdOnly) {
    struct stat err {};
    ASSERT_EQ(::fstat(2, &err), 0);
    // JOURNAL_STREAM holds "device:inode" of a stream, and here it is compared with stderr's own
    // pair.
    const std::string stderrStream = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);
    struct Case {
        const char* invocationId; // nullptr: unset
        std::string journalStream;
        bool expected;
    };
    // INVOCATION_ID alone is enough. Otherwise JOURNAL_STREAM must match stderr exactly: another
    // inode, unparsable text or trailing characters all give false.
    const Case cases[] = {
        {nullptr, "", false},
        {"0123456789abcdef0123456789abcdef", "", true},
        {nullptr, stderrStream, true},
        {nullptr, std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino + 1), false},
        {nullptr, "garbage", false},
        {nullptr, stderrStream + "x", false},
    };
    for (const Case& c : cases) {
        // Each case sets or clears both variables, so no value from a previous case carries over.
        if (c.invocationId)
            tempHome().set("INVOCATION_ID", c.invocationId);
        else
            tempHome().unset("INVOCATION_ID");
        if (c.journalStream.empty())
            tempHome().unset("JOURNAL_STREAM");
        else
            tempHome().set("JOURNAL_STREAM", c.journalStream);
        EXPECT_EQ(sys::journalRequested(), c.expected) << c.journalStream;
    }
}
