#include "agent/Retirement.h"

#include "agent/DeviceLauncher.h"

#include <memory>
#include <string>
#include <vector>

#include "base/SiblingApps.h"
#include "sys/FileUrl.h"
#include "sys/LoginItemsAE.h"
#include "sys/Text.h"

namespace agent {

namespace {

// The device launcher of the process, constructed before start-up runs. It
// lives here, beside the retirement step, with the class's destructor (and
// so its virtual table) rather than with the launch code: the login-time
// start then links the retirement check alone, and neither the services nor
// the libraries that launching needs (the user manager's D-Bus client). The
// service runtime shares it while it runs.
std::shared_ptr<DeviceLauncher> g_deviceLauncher = std::make_shared<DeviceLauncher>();

} // namespace

DeviceLauncher& deviceLauncher() {
    return *g_deviceLauncher;
}

DeviceLauncher::~DeviceLauncher() = default;

bool retireAgentLoginItem() {
    const std::string bundleFile = std::string(base::siblings::kAgentBundleName) + ".app";

    std::vector<sys::LoginItem> items;
    if (sys::listLoginItems(items) != kLoginItemsNoErr)
        return true;

    // The item is removed by the entry it was listed from, not by its place in
    // the list: entries added or removed meanwhile must not make another
    // application's item go instead.
    for (const sys::LoginItem& item : items) {
        if (!item.hasUrl)
            continue;
        std::string path = sys::pathFromFileUrl(item.url);
        if (!path.empty() && sys::lastPathComponent(path) == bundleFile) {
            sys::removeLoginItem(item);
            break;
        }
    }
    return true;
}

bool DeviceLauncher::checkRetirement() {
    return retireAgentLoginItem();
}

} // namespace agent
