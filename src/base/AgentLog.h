#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "base/Logging.h"

namespace base {

// The agent's log file: one line per call, prefixed with the milliseconds
// elapsed since the file was opened, flushed before write() returns.
class Log {
public:
    explicit Log(const std::string& path);
    void write(const std::string& first, const std::string& separator, const std::string& second);
    const std::string& path() const { return m_path; }

private:
    std::mutex m_mutex;
    std::ofstream m_stream;
    std::chrono::steady_clock::time_point m_start;
    std::string m_path;
};

class AgentLogReceiver final : public GlobalLogReceiver {
public:
    explicit AgentLogReceiver(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void log(const std::string& tag, const std::string& text) override;

private:
    std::shared_ptr<Log> m_log;
};

// Creates "agent_log_<UTC time>.txt" in the logs folder.
std::shared_ptr<Log> createLog();

// The file name createLog uses for a given time (seconds since the epoch).
std::string logFileNameForTime(int64_t seconds);

} // namespace base
