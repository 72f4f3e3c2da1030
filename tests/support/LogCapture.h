#pragma once

// Captures every logMessage line and analytics event of the process while it
// lives. Header-only; include as "support/LogCapture.h".

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Logging.h"

namespace testsupport {

class LogCapture {
public:
    struct Line {
        std::string tag;
        std::string text;
    };

    LogCapture() : m_receiver(std::make_shared<Receiver>()) {
        base::setGlobalLogReceiver(m_receiver);
        base::setAnalyticsReceiver(m_receiver);
    }
    ~LogCapture() {
        base::setGlobalLogReceiver(nullptr);
        base::setAnalyticsReceiver(nullptr);
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_receiver->mutex);
        return m_receiver->lines;
    }
    std::vector<base::AnalyticsEvent> events() const {
        std::lock_guard<std::mutex> lock(m_receiver->mutex);
        return m_receiver->events;
    }
    // Whether a line with the tag contains the text.
    bool contains(const std::string& tag, const std::string& text) const {
        auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const Line& line) {
            return line.tag == tag && line.text.find(text) != std::string::npos;
        });
    }
    // Whether a line with the tag is exactly the text.
    bool has(const std::string& tag, const std::string& text) const {
        auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const Line& line) { return line.tag == tag && line.text == text; });
    }
    size_t count(const std::string& tag, const std::string& text) const {
        auto all = lines();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
            return line.tag == tag && line.text.find(text) != std::string::npos;
        }));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_receiver->mutex);
        m_receiver->lines.clear();
        m_receiver->events.clear();
    }
    std::string dump() const {
        std::string out;
        for (const auto& line : lines())
            out += line.tag + ": " + line.text + "\n";
        return out;
    }

private:
    struct Receiver : base::GlobalLogReceiver, base::AnalyticsReceiver {
        void log(const std::string& tag, const std::string& text) override {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({tag, text});
        }
        void receive(const base::AnalyticsEvent& event) override {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        mutable std::mutex mutex;
        std::vector<Line> lines;
        std::vector<base::AnalyticsEvent> events;
    };
    std::shared_ptr<Receiver> m_receiver;
};

} // namespace testsupport
