#include "base/AgentLog.h"

#include <ctime>

#include "base/ApplicationPath.h"
#include "base/PathUtil.h"
#include "base/TimeText.h"

namespace base {

Log::Log(const std::string& path) : m_path(path) {
    m_stream.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    m_start = std::chrono::steady_clock::now();
}

void Log::write(const std::string& first, const std::string& separator, const std::string& second) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - m_start)
                          .count() /
                      1000000;
    m_stream << elapsed << "ms " << first << separator << second << '\n';
    m_stream.flush();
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

std::shared_ptr<Log> createLog() {
    std::string directory = applicationPath(kPathLogs);
    if (!directory.empty())
        ensureDirectoryQuiet(directory);
    std::string name = logFileNameForTime(static_cast<int64_t>(std::time(nullptr)));
    // Without a logs folder the log opens nothing and drops its lines.
    return std::make_shared<Log>(directory.empty() ? std::string() : joinPath(directory, name));
}

} // namespace base
