/*
 * Keeps tag/text log pairs in memory so tests can check them. install registers a new receiver
 * globally, log appends under the mutex, and lines and has read a copy taken under the same mutex.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Logging.h"

// A log receiver that keeps every line; registered for the length of a test.
class CaptureLog : public base::GlobalLogReceiver {
public:
    static std::shared_ptr<CaptureLog> install() {
        auto receiver = std::make_shared<CaptureLog>();
        base::setGlobalLogReceiver(receiver);
        return receiver;
    }
    void log(const std::string& tag, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(tag, text);
    }
    std::vector<std::pair<std::string, std::string>> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so callers iterate without holding the lock while other threads keep
        // logging.
        return m_lines;
    }
    // True only when both tag and text match exactly; false when nothing was logged.
    bool has(const std::string& tag, const std::string& text) {
        for (auto& line : lines())
            if (line.first == tag && line.second == text)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_lines;
};
