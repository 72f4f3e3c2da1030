/*
 * Keeps the supported and unsupported device lists current from the download server and hands out
 * copies of them. Construction reads this machine's copies, then starts a thread in run(). The
 * thread waits until m_nextUpdate, updates the supported list and then the unsupported one, and
 * sets the next time from the result. shutDown() sets the cancel flag, signals the exit request
 * and joins the thread. m_loopMutex guards the next-update time, the systest flag and the status
 * texts, and each list has its own mutex. instance() and makeInstance() share one function-local
 * object, so whichever runs first fixes the waits and the download step.
 */
#include "agent/DeviceFilterHandler.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include "agent/DeviceListReader.h"
#include "agent/ServerEnvironment.h"
#include "agent/ServiceStatus.h"
#include "base/ApplicationPath.h"
#include "base/HttpRequest.h"
#include "base/Logging.h"
#include "base/PathUtil.h"
#include "base/StringUtil.h"
#include "tandem/ConfigurationFile.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace agent {
namespace {
constexpr char kTag[] = "DeviceFilterHandler";
} // namespace

DeviceFilterHandler&
DeviceFilterHandler::sharedInstance(const std::function<DeviceFilterHandler*()>& make) {
    // A function-local static: thread-safe one-time construction, destroyed
    // (thread stopped and joined) at process exit. It is initialised by the
    // constructor's own return, so whatever the constructor set up first
    // (the registries it reaches) outlives it.
    static std::unique_ptr<DeviceFilterHandler> handler(make());
    return *handler;
}

DeviceFilterHandler& DeviceFilterHandler::instance() {
    // The default constructor arguments give the product's waits, download step and cache step.
    return sharedInstance([] { return new DeviceFilterHandler(); });
}

sys::Result<DeviceFilterHandler*> DeviceFilterHandler::makeInstance(const UpdaterTiming& timing,
                                                                    ListDownloadFunction download) {
    // The lambda runs only when this call is the one that constructs the object, so madeHere tells
    // this caller apart from later ones.
    bool madeHere = false;
    DeviceFilterHandler& handler = sharedInstance([&] {
        madeHere = true;
        // An empty download function is swapped for the request layer's default.
        return new DeviceFilterHandler(timing,
                                       download ? std::move(download) : defaultListDownload());
    });
    if (!madeHere)
        return sys::Status::failure("the device-list updater exists already, with the waits and "
                                    "the download step of its first caller",
                                    EEXIST);
    return &handler;
}

DeviceFilterHandler::DeviceFilterHandler(const UpdaterTiming& timing, ListDownloadFunction download,
                                         ListCacheFunction cache)
    : m_nextUpdate(std::chrono::time_point_cast<std::chrono::microseconds>(sys::clock().wallNow())),
      m_timing(timing), m_download(std::move(download)), m_cache(std::move(cache)) {
    // The local copies are read before the thread starts, so the status texts can be written here
    // without the loop mutex.
    readLocalCopies();
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        // Rethrown with the same error code but a message of its own.
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

DeviceFilterHandler::~DeviceFilterHandler() {
    shutDown();
}

void DeviceFilterHandler::shutDown() {
    // A second caller waits here until the first has joined the thread.
    std::call_once(m_shutDown, [this] {
        // The flag is set before the exit request is signalled, so a transfer in progress sees the
        // cancel while the loop is still inside its cycle; notify_all wakes any thread waiting on
        // the flag.
        m_cancel.store(true);
        m_cancel.notify_all();
        m_exitRequest.signal();
        if (m_thread.joinable())
            m_thread.join();
    });
}

bool DeviceFilterHandler::readSystestSetting() const {
    Var config = tandem::readConfigurationFile(tandem::configurationFilePath());
    const Var& interval = config.get("config").get("device-support").get("update-interval");
    // Only a string value counts, compared without regard to case: "SysTest" enables test mode,
    // while a missing or non-string value does not.
    return interval.isString() && base::toLowerCase(interval.string()) == "systest";
}

void DeviceFilterHandler::run() {
    // An exit during the delay ends the wait at once; the loop then starts
    // and ends before its first update.
    sys::clock().waitFor(m_exitRequest, m_timing.startDelay);

    // The configuration file is read before the lock is taken, so readers are not held up by file
    // access.
    bool systest = readSystestSetting();
    std::unique_lock<std::mutex> lock(m_loopMutex);
    m_systest = systest;
    lock.unlock();
    if (systest)
        base::logMessage(kTag, "Systest is enabled. Will use shorter update intervals.");
    base::logMessage(kTag, "Start device filter update loop.");

    for (;;) {
        lock.lock();
        // The deadline is copied under the lock and the wait runs without it, so nextUpdateTime()
        // and listTexts() do not block for the length of the wait.
        const TimePoint next = m_nextUpdate;
        lock.unlock();
        // The wait is on the wall clock: a clock set back delays the update.
        const sys::WaitResult waited = sys::clock().waitUntil(m_exitRequest, next);
        // From here the lock is held for the whole cycle, downloads included.
        lock.lock();
        // An exit requested just as the deadline passed still comes first.
        if (waited == sys::WaitResult::Signalled || m_exitRequest.isSignalled())
            break;

        // Both lists are updated in every cycle, even when the first update fails.
        bool supportedConfirmed = updateList(DeviceListKind::Supported);
        bool unsupportedConfirmed = updateList(DeviceListKind::Unsupported);

        // For example, both lists confirmed outside test mode gives 24 × hour, that is 24 hours;
        // one unconfirmed list in test mode gives 1 × minute.
        int interval = 1;
        if (supportedConfirmed && unsupportedConfirmed) {
            interval = m_systest ? 5 : 24;
            base::logMessage(kTag, "Device lists are up to date.");
        } else {
            base::logMessage(
                kTag,
                "At least one list is not guaranteed to be up to date. Will try again sooner.");
        }
        std::chrono::microseconds unit = m_systest ? m_timing.minute : m_timing.hour;
        // The next time is counted from the end of the cycle, so the time spent downloading pushes
        // the schedule back.
        const TimePoint checked =
            std::chrono::time_point_cast<std::chrono::microseconds>(sys::clock().wallNow());
        m_nextUpdate = checked + interval * unit;
        base::logMessage(kTag, "Next update in ", interval, " ", m_systest ? "minute" : "hour",
                         interval == 1 ? "" : "s", ".");
        reportListsChecked(m_supportedTexts.inUse, m_unsupportedTexts.inUse, checked, m_nextUpdate);

        // A shutDown() during the cycle is caught here; the loop breaks with the lock held, and it
        // is released after the log message.
        if (m_exitRequest.isSignalled())
            break;
        lock.unlock();
    }

    base::logMessage(kTag, "Exit requested. Terminating update loop.");
    lock.unlock();
    base::logMessage(kTag, "Device filter update loop terminated.");
}

std::string DeviceFilterHandler::listUrl(DeviceListKind kind) const {
    bool supported = kind == DeviceListKind::Supported;
    const char* fileName = supported ? kSupportedDevicesFile : kUnsupportedDevicesFile;
    std::string environment = environmentPath(
        serverEnvironment(supported ? kServiceSupportedDevices : kServiceUnsupportedDevices));
    // For example, the base address, then the environment path, then
    // "/ot/data/ot-supported-devices.xml".
    return base::downloadServerBase() + environment + "/ot/data/" + fileName;
}

std::string DeviceFilterHandler::localListPath(DeviceListKind kind) const {
    const char* fileName =
        kind == DeviceListKind::Supported ? kSupportedDevicesFile : kUnsupportedDevicesFile;
    std::string resources = base::applicationPath(base::kPathResources);
    // Without a resources folder the local path is empty.
    if (resources.empty())
        return std::string();
    return base::joinPath(resources, std::string("data/") + fileName);
}

void DeviceFilterHandler::replaceList(DeviceListKind kind, const Var& document) {
    // The document is read before the list mutex is taken, so that readers
    // wait only for the swap.
    if (kind == DeviceListKind::Supported) {
        std::vector<DeviceIdentification> records = readSupportedDevices(document);
        std::lock_guard<std::mutex> listLock(m_supportedMutex);
        m_supportedDevices = std::move(records);
    } else {
        std::vector<std::string> entries = readUnsupportedDevices(document);
        std::lock_guard<std::mutex> listLock(m_unsupportedMutex);
        m_unsupportedDevices = std::move(entries);
    }
}

void DeviceFilterHandler::readLocalCopies() {
    // Before the thread exists: nothing else touches the lists or texts yet.
    for (DeviceListKind kind : {DeviceListKind::Supported, DeviceListKind::Unsupported}) {
        Var document;
        ListState state;
        // A non-empty result means a document was found and parsed; the state is recorded either
        // way.
        if (!readLocalListDocument(listUrl(kind), localListPath(kind), m_cache, state, &document)
                 .empty())
            replaceList(kind, document);
        textsFor(kind).inUse = state;
    }
    // The time reported is when the first update is expected, namely now plus the start delay.
    reportListsRead(m_supportedTexts.inUse, m_unsupportedTexts.inUse,
                    sys::clock().wallNow() + m_timing.startDelay);
}

bool DeviceFilterHandler::updateList(DeviceListKind kind) {
    bool supported = kind == DeviceListKind::Supported;
    base::logMessage(kTag, supported ? "Updating supported devices..."
                                     : "Updating unsupported devices...");

    bool confirmed = false;
    Var document;
    data::Bytes bytes =
        fetchListDocument(listUrl(kind), localListPath(kind), confirmed, kind, &document);
    // An empty result leaves the current list in place.
    if (!bytes.empty())
        replaceList(kind, document);
    // The result reports the server's confirmation, whether or not the list was replaced.
    return confirmed;
}

data::Bytes DeviceFilterHandler::fetchListDocument(const std::string& url,
                                                   const std::string& localPath, bool& confirmed,
                                                   DeviceListKind kind, Var* document) {
    // The loop's cancel flag is passed on, so shutDown() can end this transfer.
    return agent::fetchListDocument(url, localPath, confirmed, textsFor(kind), m_download,
                                    &m_cancel, document);
}

DeviceListTexts& DeviceFilterHandler::textsFor(DeviceListKind kind) {
    return kind == DeviceListKind::Supported ? m_supportedTexts : m_unsupportedTexts;
}

std::vector<DeviceIdentification> DeviceFilterHandler::copySupportedDevices() const {
    std::lock_guard<std::mutex> lock(m_supportedMutex);
    return m_supportedDevices;
}

std::vector<std::string> DeviceFilterHandler::copyUnsupportedDevices() const {
    std::lock_guard<std::mutex> lock(m_unsupportedMutex);
    return m_unsupportedDevices;
}

DeviceListTexts DeviceFilterHandler::listTexts(DeviceListKind kind) const {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    // A copy of the texts is taken under the loop mutex, so this call waits for a cycle in
    // progress to finish.
    return kind == DeviceListKind::Supported ? m_supportedTexts : m_unsupportedTexts;
}

bool DeviceFilterHandler::systest() const {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_systest;
}

DeviceFilterHandler::TimePoint DeviceFilterHandler::nextUpdateTime() const {
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_nextUpdate;
}

} // namespace agent
