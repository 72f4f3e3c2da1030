#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "DeviceTestSupport.h"
#include "agent/DeviceFilterHandler.h"
#include "agent/DeviceListFetch.h"

namespace devicetest {

// A download server base on loopback where nothing answers, and the two list
// URLs below it.
inline constexpr char kBase[] = "https://lists.tavo.localhost:9";
inline constexpr char kSupportedUrl[] =
    "https://lists.tavo.localhost:9/production/ot/data/ot-supported-devices.xml";
inline constexpr char kUnsupportedUrl[] =
    "https://lists.tavo.localhost:9/production/ot/data/ot-unsupported-devices.xml";

// Update-loop timing without the start delay and with the given hour and
// minute.
inline agent::UpdaterTiming timing(std::chrono::microseconds hour,
                                   std::chrono::microseconds minute = std::chrono::hours(1)) {
    agent::UpdaterTiming t;
    t.startDelay = std::chrono::microseconds(0);
    t.hour = hour;
    t.minute = minute;
    return t;
}

inline std::string fixture(const std::string& name) {
    return std::string(OT_FIXTURES_DIR) + "/device/" + name;
}

// An application bundle of the agent in a temporary folder, holding the
// shipped copies of the device lists from the fixtures (revision 120).
class TestBundle {
public:
    explicit TestBundle(bool withLists = true) {
        m_path = m_folder / "Orbela Tandem Agent.app";
        std::string data = m_path + "/Contents/Resources/resources/data";
        boost::filesystem::create_directories(data);
        writeFile(m_path + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.tavomobile.Orbela-Tandem-Agent</string>"
                  "</dict></plist>\n");
        if (withLists) {
            for (const char* name : {"ot-supported-devices.xml", "ot-unsupported-devices.xml"})
                writeFile(data + "/" + name, readFile(fixture(std::string("bundle-") + name)));
        }
    }
    const std::string& path() const { return m_path; }

private:
    TempFolder m_folder;
    std::string m_path;
};

// Stands in for the request layer's download: answers from a table of URLs,
// can hold requests until released, and records what was asked.
class ListServer {
public:
    void set(const std::string& url, const std::string& body, bool confirmed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[url] = {body, confirmed};
    }
    void failAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.clear();
    }
    void holdRequests(bool hold) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = hold;
        }
        m_changed.notify_all();
    }
    bool waitForHeldRequest(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_held > 0; });
    }
    // Requests that are waiting for holdRequests(false) now.
    int held() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    agent::ListDownloadFunction function() {
        return [this](const std::string& url, const agent::ListDownloadOptions&,
                      agent::ListDownload& result) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_requests.push_back(url);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_hold; });
            --m_held;
            result = agent::ListDownload();
            auto it = m_answers.find(url);
            if (it == m_answers.end()) {
                result.errorText = "offline";
                return false;
            }
            result.body.assign(it->second.first.begin(), it->second.first.end());
            result.confirmed = it->second.second;
            return true;
        };
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::pair<std::string, bool>> m_answers;
    std::vector<std::string> m_requests;
    bool m_hold = false;
    int m_held = 0;
};

} // namespace devicetest
