#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "TempHome.h"
#include "base/AgentLog.h"
#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "support/LogCapture.h"

using namespace base;

TEST(LoggingTest, LinesReachOnlyALiveReceiver) {
    logMessage("Agent", "dropped before registration");
    auto capture = testsupport::LogCapture::linesOnly();
    logMessage("Agent", "hello");
    logMessage("Count", "n = ", 42, ", x = ", 1.5, ' ', -7LL);
    logMessage("Empty", 3);
    EXPECT_EQ(capture->lines(),
              (std::vector<testsupport::LogCapture::Line>{
                  {"Agent", "hello"}, {"Count", "n = 42, x = 1.5 -7"}, {"Empty", "3"}}));
    capture.reset(); // the registry holds only a weak reference
    logMessage("Agent", "dropped after destruction");
    auto replacement = testsupport::LogCapture::linesOnly();
    logMessage("Agent", "again");
    EXPECT_EQ(replacement->lines().size(), 1u);
}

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
    reportAnalyticsEvent(plain);
    AnalyticsEvent full = plain;
    full.label = "2.20.8.0";
    full.value = 3;
    full.hasValue = true;
    full.customDimensions[1] = "not in summary";
    reportAnalyticsEvent(full);
    AnalyticsEvent defaults;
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
    EXPECT_EQ(logFileNameForTime(1714566645), "agent_log_2024_05_01T12_30_45Z.txt");
    EXPECT_EQ(logFileNameForTime(INT64_MAX), "agent_log_1970_01_01T00_00_01Z.txt");
}

TEST_F(AgentLogTest, LinesCarryElapsedMillisecondsTagAndText) {
    std::string path = root() + "/log.txt";
    long long upperBound = 0;
    {
        auto opened = std::chrono::steady_clock::now();
        auto log = std::make_shared<Log>(path);
        auto receiver = std::make_shared<AgentLogReceiver>(log);
        setGlobalLogReceiver(receiver);
        logMessage("DeviceFilterHandler", "Start device filter update loop");
        upperBound = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - opened)
                         .count();
        logMessage("", "no tag");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        logMessage("Late", "line");
        // Flushed at once: readable while the log is still open.
        EXPECT_NE(readText(path).find("Start device filter update loop\n"), std::string::npos);
    }
    std::string text = readText(path);
    std::regex line("(\\d+)ms ([^ ]*) (.*)");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, line));
    EXPECT_LE(std::stoll(m[1]), upperBound);
    EXPECT_EQ(m[2], "DeviceFilterHandler");
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex("\\d+ms  no tag")));
    ASSERT_TRUE(std::regex_match(lines[2], m, line));
    EXPECT_GE(std::stoll(m[1]), 30);
}

TEST_F(AgentLogTest, OpeningTruncatesAndFailureDropsLines) {
    std::string path = root() + "/log.txt";
    writeText(path, "old content\n");
    Log log(path);
    EXPECT_EQ(readText(path), "");
    Log broken(root() + "/missing/dir/log.txt");
    broken.write("a", " ", "b"); // silently dropped
    EXPECT_FALSE(exists(root() + "/missing"));
}

TEST_F(AgentLogTest, ConcurrentLinesNeverInterleaveAndTimesNeverDecrease) {
    std::string path = root() + "/log.txt";
    auto log = std::make_shared<Log>(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                log->write("T" + std::to_string(t), " ", std::string(50, char('a' + t)));
        });
    for (auto& thread : threads)
        thread.join();
    std::string text = readText(path);
    std::regex line("(\\d+)ms T([0-3]) ([a-d]{50})");
    long long previous = -1;
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string one = text.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[2]));
        EXPECT_GE(std::stoll(m[1]), previous);
        previous = std::stoll(m[1]);
        ++count;
        start = end + 1;
    }
    EXPECT_EQ(count, 800);
}

TEST_F(AgentLogTest, CreateLogMakesTimeStampedFileInLogsFolder) {
    int64_t before = time(nullptr);
    auto log = createLog();
    int64_t after = time(nullptr);
    std::string logs = home() + "/Documents/Tavo/Orbela Tandem/logs";
    EXPECT_TRUE(isDir(logs));
    EXPECT_TRUE(log->path() == logs + "/" + logFileNameForTime(before) ||
                log->path() == logs + "/" + logFileNameForTime(after))
        << log->path();
    log->write("Agent", " ", "started");
    EXPECT_NE(readText(log->path()).find("ms Agent started\n"), std::string::npos);
}
