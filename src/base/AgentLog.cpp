#include "base/AgentLog.h"

#include <algorithm>
#include <ctime>

#include "base/ApplicationPath.h"
#include "base/PathUtil.h"
#include "base/TimeText.h"
#include "sys/Journal.h"
#include "sys/Text.h"

namespace base {
namespace {

constexpr unsigned kLogFileMode = 0600;
constexpr char kLogPrefix[] = "agent_log_";
constexpr char kLogSuffix[] = ".txt";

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

Log::Log(const std::string& path) : m_file(path, kLogFileMode), m_path(path) {
    m_start = std::chrono::steady_clock::now();
}

void Log::write(const std::string& first, const std::string& separator, const std::string& second) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - m_start)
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

std::string logFileNameForTime(int64_t seconds) {
    std::string stamp = formatUtcTime(seconds);
    for (char& c : stamp)
        if (c == ':' || c == '/' || c == '\\' || c == '-')
            c = '_';
    std::string name = "agent_log";
    if (!stamp.empty())
        name += "_" + stamp;
    return name + ".txt";
}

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
    std::sort(logs.begin(), logs.end());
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

std::shared_ptr<Log> createLog() {
    std::string directory = applicationPath(kPathLogs);
    std::string name = logFileNameForTime(static_cast<int64_t>(std::time(nullptr)));
    // Without a logs folder the log opens nothing and drops its lines.
    auto log = std::make_shared<Log>(directory.empty() ? std::string() : joinPath(directory, name));
    if (!directory.empty())
        pruneLogFiles(directory, kKeptLogFiles, name);
    if (sys::journalRequested())
        log->setJournalSink(
            [](const std::vector<std::string>& fields) { sys::sendJournalEntry(fields); });
    return log;
}

} // namespace base
