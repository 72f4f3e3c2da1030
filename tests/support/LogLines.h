#pragma once

// Keeps every line logged through base::logMessage as one string, "TAG: TEXT"
// (or with another separator between tag and text). Header-only; include as
// "support/LogLines.h".

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Logging.h"

namespace testsupport {

class LogLines : public base::GlobalLogReceiver {
public:
    explicit LogLines(std::string separator = ": ") : m_separator(std::move(separator)) {}

    // A new receiver, registered as the global one.
    static std::shared_ptr<LogLines> install() {
        auto receiver = std::make_shared<LogLines>();
        base::setGlobalLogReceiver(receiver);
        return receiver;
    }

    void log(const std::string& tag, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(tag + m_separator + text);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Whether a line is exactly `line`.
    bool contains(const std::string& line) {
        for (const auto& l : lines()) {
            if (l == line)
                return true;
        }
        return false;
    }
    // Whether a line holds `part` anywhere.
    bool anyLineHolds(const std::string& part) {
        for (const auto& l : lines()) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    const std::string m_separator;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace testsupport
