#include "base/AgentLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ApplicationPath.h"
#include "base/PathUtil.h"
#include "base/TimeText.h"
#include "sys/Clock.h"
#include "sys/Journal.h"
#include "sys/Text.h"

namespace base {
namespace {

constexpr unsigned kLogFileMode = 0600;
constexpr char kLogPrefix[] = "agent_log_";
constexpr char kLogSuffix[] = ".txt";
// How many starts in one second get a log file of their own.
constexpr unsigned kMaxStartsPerSecond = 1000;

bool isLogFileName(const std::string& name) {
    const size_t prefix = sizeof kLogPrefix - 1, suffix = sizeof kLogSuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kLogPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kLogSuffix) == 0;
}

// Whether a line tells of an error or a failure.
bool reportsFailure(const std::string& tag, const std::string& text) {
    std::string words = sys::asciiLowerCase(tag + " " + text);
    for (const char* word : {"fail", "error", "cannot", "unable"})
        if (words.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

Log::Log(const std::string& path)
    : m_file(path, kLogFileMode, sys::OutputFile::Existing::Refuse), m_path(path) {
    m_start = sys::clock().monotonicNow();
}

void Log::write(const std::string& first, const std::string& separator, const std::string& second) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sys::clock().monotonicNow() - m_start)
            .count() /
        1000000;
    // One write per line: lines of several threads never interleave, and a
    // line is on disk (in the system's hands) when write returns.
    m_file.write(std::to_string(elapsed) + "ms " + first + separator + second + "\n");
    if (m_journal)
        m_journal(journalFields(first, second));
}

void AgentLogReceiver::log(const std::string& tag, const std::string& text) {
    if (m_log)
        m_log->write(tag, " ", text);
}

std::string logFileNameForTime(int64_t seconds, unsigned number) {
    std::string stamp = formatUtcTime(seconds);
    for (char& c : stamp)
        if (c == ':' || c == '/' || c == '\\' || c == '-')
            c = '_';
    std::string name = "agent_log";
    if (!stamp.empty())
        name += "_" + stamp;
    if (number > 1) {
        name += '_';
        name += std::to_string(number);
    }
    return name + ".txt";
}

namespace {

// A log file's place in time: the stamp in its name, then the number of the
// start within that second (1 when the name has none).
std::pair<std::string, unsigned long> logOrder(const std::string& name) {
    const size_t prefix = sizeof kLogPrefix - 1, suffix = sizeof kLogSuffix - 1;
    std::string stamp = name.substr(prefix, name.size() - prefix - suffix);
    const size_t underscore = stamp.rfind('_');
    if (underscore != std::string::npos && underscore > 0 && stamp[underscore - 1] == 'Z' &&
        underscore + 1 < stamp.size() && underscore + 10 > stamp.size() &&
        stamp.find_first_not_of("0123456789", underscore + 1) == std::string::npos)
        return {stamp.substr(0, underscore), std::stoul(stamp.substr(underscore + 1))};
    return {stamp, 1};
}

} // namespace

void pruneLogFiles(const std::string& folder, size_t keep, const std::string& current) {
    std::vector<std::string> logs = sys::regularFileNames(folder);
    logs.erase(std::remove_if(logs.begin(), logs.end(),
                              [&](const std::string& name) {
                                  return !isLogFileName(name) || name == current;
                              }),
               logs.end());
    if (!current.empty() && keep > 0)
        --keep;
    if (logs.size() <= keep)
        return;
    std::sort(logs.begin(), logs.end(),
              [](const std::string& a, const std::string& b) { return logOrder(a) < logOrder(b); });
    // Unlinking a name never follows a link someone put there meanwhile.
    for (size_t i = 0; i + keep < logs.size(); ++i)
        sys::removeFile(joinPath(folder, logs[i])).ignore();
}

std::vector<std::string> journalFields(const std::string& tag, const std::string& text) {
    // syslog priorities: 4 warning, 6 info.
    return {"MESSAGE=" + (tag.empty() ? text : tag + " " + text),
            std::string("PRIORITY=") + (reportsFailure(tag, text) ? "4" : "6"),
            "SYSLOG_IDENTIFIER=orbela-agent-service", "ORBELA_TAG=" + tag};
}

namespace {

// A new log file in `directory` for this start; the lines of one that cannot
// be made are dropped.
std::shared_ptr<Log> openNewLog(const std::string& directory, std::string& why) {
    if (directory.empty())
        return std::make_shared<Log>(std::string());
    const int64_t now =
        std::chrono::floor<std::chrono::seconds>(sys::clock().wallNow()).time_since_epoch().count();
    for (unsigned number = 1; number <= kMaxStartsPerSecond; ++number) {
        auto log = std::make_shared<Log>(joinPath(directory, logFileNameForTime(now, number)));
        if (log->isOpen() || log->openError() != EEXIST) {
            if (!log->isOpen())
                why = "No log file: " + log->path() + ": " + std::strerror(log->openError());
            return log;
        }
    }
    why = "No log file: every name for this second in " + directory + " is taken";
    return std::make_shared<Log>(std::string());
}

} // namespace

std::shared_ptr<Log> createLog() {
    std::string why;
    const std::string directory = applicationPath(kPathLogs, &why);
    std::shared_ptr<Log> log = openNewLog(directory, why);
    if (log->isOpen())
        pruneLogFiles(directory, kKeptLogFiles, fileName(log->path()));
    const bool journal = sys::journalRequested();
    if (journal)
        log->setJournalSink(
            [](const std::vector<std::string>& fields) { sys::sendJournalEntry(fields).ignore(); });
    if (!why.empty()) {
        log->write("CREATEDIR", " ", why);
        if (!journal)
            std::fprintf(stderr, "%s\n", why.c_str());
    }
    return log;
}

} // namespace base
