#include "agent/Retirement.h"

#include "agent/DeviceLauncher.h"

#include <string>

#include "base/SiblingApps.h"
#include "data/Var.h"
#include "sys/FileUrl.h"
#include "sys/LoginItemsAE.h"

namespace agent {

bool retireAgentLoginItem() {
    const std::string bundleFile = std::string(base::siblings::kAgentBundleName) + ".app";

    Var items;
    if (LIAECopyLoginItems(items) != kLoginItemsNoErr)
        return true;

    long index = 0;
    long found = -1;
    for (const Var& item : items.array()) {
        const Var& url = item.get("URL");
        if (url.isString()) {
            std::string path = sys::pathFromFileUrl(url.string());
            if (!path.empty() && sys::lastPathComponent(path) == bundleFile) {
                found = index;
                break;
            }
        }
        ++index;
    }
    items = Var();

    if (found >= 0)
        LIAERemove(found);
    return true;
}

bool DeviceLauncher::checkRetirement() {
    return retireAgentLoginItem();
}

} // namespace agent
