#pragma once

// Captures every logMessage line (and, unless told not to, every analytics
// event) of the process while it lives. The one log-capture helper of the
// tests. Header-only; include as "support/LogCapture.h".

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/Logging.h"

namespace testsupport {

class LogCapture {
public:
    struct Line {
        std::string tag;
        std::string text;
        bool operator==(const Line&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Line& line) {
            return out << '{' << line.tag << ", " << line.text << '}';
        }
    };

    // Whether analytics events are received here too. Receiving them makes
    // the logging module write its one-line summary of each event, so a test
    // that checks exact log lines leaves them to whoever else receives them.
    enum class Analytics { Capture, Ignore };

    // Registers at once; the logging module holds the receiver weakly, so
    // capturing ends with this object. `separator` stands between tag and
    // text in joinedLines().
    explicit LogCapture(Analytics analytics = Analytics::Capture, std::string separator = ": ")
        : m_receiver(std::make_shared<Receiver>()), m_separator(std::move(separator)) {
        base::setGlobalLogReceiver(m_receiver);
        if (analytics == Analytics::Capture)
            base::setAnalyticsReceiver(m_receiver);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A capture of log lines only, for a test's lifetime.
    static std::shared_ptr<LogCapture> linesOnly(std::string separator = ": ") {
        return std::make_shared<LogCapture>(Analytics::Ignore, std::move(separator));
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_receiver->mutex);
        return m_receiver->lines;
    }
    // Every line as tag, separator and text.
    std::vector<std::string> joinedLines() const {
        std::vector<std::string> joined;
        for (const Line& line : lines())
            joined.push_back(line.tag + m_separator + line.text);
        return joined;
    }
    // The texts logged under one tag, in order.
    std::vector<std::string> texts(const std::string& tag) const {
        std::vector<std::string> found;
        for (const Line& line : lines()) {
            if (line.tag == tag)
                found.push_back(line.text);
        }
        return found;
    }
    std::vector<base::AnalyticsEvent> events() const {
        std::lock_guard<std::mutex> lock(m_receiver->mutex);
        return m_receiver->events;
    }

    // Whether a line with the tag is exactly the text.
    bool has(const std::string& tag, const std::string& text) const { return count(tag, text) > 0; }
    // How many lines with the tag are exactly the text.
    size_t count(const std::string& tag, const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_receiver->mutex);
        return countLocked(tag, text);
    }
    // Whether a line with the tag holds the text anywhere.
    bool contains(const std::string& tag, const std::string& part) const {
        return countContaining(tag, part) > 0;
    }
    size_t countContaining(const std::string& tag, const std::string& part) const {
        auto all = lines();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
            return line.tag == tag && line.text.find(part) != std::string::npos;
        }));
    }
    // Whether a joined line is exactly `line`.
    bool hasLine(const std::string& line) const {
        auto all = joinedLines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Whether a joined line holds `part` anywhere.
    bool anyLineHolds(const std::string& part) const {
        auto all = joinedLines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    // Waits until the text has been logged `times` times under the tag, or
    // the limit has passed; woken by each new line.
    bool waitFor(const std::string& tag, const std::string& text, size_t times = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        std::unique_lock<std::mutex> lock(m_receiver->mutex);
        return m_receiver->logged.wait_for(lock, limit,
                                           [&] { return countLocked(tag, text) >= times; });
    }

    // Waits until a line with the tag holds the text anywhere, or the limit
    // has passed; woken by each new line.
    bool waitForPart(const std::string& tag, const std::string& part,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        std::unique_lock<std::mutex> lock(m_receiver->mutex);
        return m_receiver->logged.wait_for(lock, limit, [&] {
            return std::any_of(
                m_receiver->lines.begin(), m_receiver->lines.end(), [&](const Line& line) {
                    return line.tag == tag && line.text.find(part) != std::string::npos;
                });
        });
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
            {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back({tag, text});
            }
            logged.notify_all();
        }
        void receive(const base::AnalyticsEvent& event) override {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        mutable std::mutex mutex;
        mutable std::condition_variable logged;
        std::vector<Line> lines;
        std::vector<base::AnalyticsEvent> events;
    };

    size_t countLocked(const std::string& tag, const std::string& text) const {
        return static_cast<size_t>(
            std::count_if(m_receiver->lines.begin(), m_receiver->lines.end(),
                          [&](const Line& line) { return line.tag == tag && line.text == text; }));
    }

    std::shared_ptr<Receiver> m_receiver;
    const std::string m_separator;
};

} // namespace testsupport
