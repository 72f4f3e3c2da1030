#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/DeviceIdentification.h"
#include "agent/DeviceListFetch.h"
#include "data/Bytes.h"
#include "sys/Clock.h"
#include "sys/Status.h"

namespace agent {

enum class DeviceListKind { Supported, Unsupported };

// File names of the two lists, on the server and in the bundle's "data" folder.
inline constexpr char kSupportedDevicesFile[] = "ot-supported-devices.xml";
inline constexpr char kUnsupportedDevicesFile[] = "ot-unsupported-devices.xml";

// The waits of the update loop. The defaults are the product's; tests shorten
// them through the constructor or the service runtime's options, or wait them
// on a clock of their own (sys::ScopedClockForTesting).
struct UpdaterTiming {
    std::chrono::microseconds startDelay = std::chrono::seconds(5);
    // One hour as 60 minutes of 60,000,000 microseconds each.
    std::chrono::microseconds hour = std::chrono::microseconds(60LL * 60000000LL);
    std::chrono::microseconds minute = std::chrono::microseconds(60000000LL);
};

// Keeps the supported and unsupported device lists up to date from the
// download server. One background thread: it waits 5 seconds (on the
// monotonic clock of sys::clock()), updates both
// lists, then repeats every 24 hours while both are confirmed by the server
// and every hour otherwise (5 and 1 minutes when "ot-config.xml" sets
// config/device-support/update-interval to "systest"). The wait between
// cycles is on the wall clock: a clock set back delays the next update.
//
// Locks: the loop mutex is held for a whole update cycle; a list mutex is
// taken inside it only to replace or copy a list. Readers of the lists never
// take the loop mutex, so they never wait for a download.
class DeviceFilterHandler {
public:
    // A time on the wall clock (sys::Clock::wallNow()).
    using TimePoint = std::chrono::time_point<sys::WallTime::clock, std::chrono::microseconds>;

    // The process-wide instance, constructed (and its thread started) on the
    // first call with the product's waits and download step. It lives until
    // the process ends; shutDown() stops its thread earlier (the service
    // runtime's stop) and the lists stay readable.
    static DeviceFilterHandler& instance();
    // Constructs the process-wide instance with these waits and this download
    // step (empty: the request layer's); the service runtime's start-up
    // calls it before anything else can. It fails, and changes nothing, when
    // the instance exists already: its first caller (maybe a USB arrival
    // through instance()) has fixed the waits and the download step for
    // everyone, and a caller that asked for others must not go on believing
    // it has them.
    static sys::Result<DeviceFilterHandler*> makeInstance(const UpdaterTiming& timing,
                                                          ListDownloadFunction download);

    // Reads both lists from this machine's copies (the download cache's,
    // else the bundle's, through `cache`), so that a phone attached before the
    // first check is known, then starts the updater thread. Throws
    // std::system_error ("thread constructor failed") when no thread can be
    // created. Tests construct their own instances with short waits and a
    // download function of theirs.
    explicit DeviceFilterHandler(const UpdaterTiming& timing = UpdaterTiming(),
                                 ListDownloadFunction download = defaultListDownload(),
                                 ListCacheFunction cache = defaultListCache());
    // Calls shutDown().
    ~DeviceFilterHandler();

    // Requests the loop to end, cancels a transfer in progress (the cancel
    // flag is set and notified, for those that wait on it), wakes the loop
    // and joins the thread. A cycle in progress ends within moments: its
    // transfers end at once, unconfirmed, whatever the server does. The lists
    // stay readable afterwards. Any later call returns at once.
    void shutDown();

    DeviceFilterHandler(const DeviceFilterHandler&) = delete;
    DeviceFilterHandler& operator=(const DeviceFilterHandler&) = delete;

    // One update of one list; true when the server confirmed it (200 or 304).
    bool updateList(DeviceListKind kind);

    // Chooses the document for one list and records its status and revision
    // texts; `document`, when given, receives its parsed tree.
    data::Bytes fetchListDocument(const std::string& url, const std::string& localPath,
                                  bool& confirmed, DeviceListKind kind,
                                  data::Var* document = nullptr);

    // Copies of the lists, taken under their mutexes.
    std::vector<DeviceIdentification> copySupportedDevices() const;
    std::vector<std::string> copyUnsupportedDevices() const;

    // Status and revision texts of a list. They are written by the updater
    // thread while it holds the loop mutex, so this waits for a cycle in
    // progress.
    DeviceListTexts listTexts(DeviceListKind kind) const;
    // Whether the loop runs with the test-mode intervals (after its start).
    bool systest() const;
    // The wall-clock time of the next update.
    TimePoint nextUpdateTime() const;

private:
    // The function-local static behind both instance() forms; `make` runs
    // only on the first call, which constructs the instance.
    static DeviceFilterHandler& sharedInstance(const std::function<DeviceFilterHandler*()>& make);

    void readLocalCopies();
    void replaceList(DeviceListKind kind, const data::Var& document);
    std::string listUrl(DeviceListKind kind) const;
    std::string localListPath(DeviceListKind kind) const;
    void run();
    bool readSystestSetting() const;
    DeviceListTexts& textsFor(DeviceListKind kind);

    std::vector<DeviceIdentification> m_supportedDevices;
    std::vector<std::string> m_unsupportedDevices;
    std::thread m_thread;
    TimePoint m_nextUpdate;
    mutable std::mutex m_supportedMutex;
    mutable std::mutex m_unsupportedMutex;
    mutable std::mutex m_loopMutex;
    bool m_systest = false;
    // Signalled by shutDown(): the exit request. It ends the loop's waits and
    // is looked at after each cycle.
    sys::WakeEvent m_exitRequest;
    // Set by shutDown() without the loop mutex (the loop holds that mutex for
    // a whole cycle); every transfer of the updater polls it.
    base::CancelFlag m_cancel{false};
    DeviceListTexts m_supportedTexts;
    DeviceListTexts m_unsupportedTexts;

    UpdaterTiming m_timing;
    ListDownloadFunction m_download;
    ListCacheFunction m_cache;
    std::once_flag m_shutDown;
};

} // namespace agent
