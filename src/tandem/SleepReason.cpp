/*
 * Picks the text shown while sleep is prevented from a localisation XML file. localisedSleepReason
 * builds the file path from the resources folder and a language code, and sleepReasonFromFile
 * walks the "locstrings"/"string" entries. Any failure along the way ends in kDefaultSleepReason:
 * an unreadable file, the wrong layout or no match.
 */
#include "tandem/SleepReason.h"

#include "base/ApplicationPath.h"
#include "base/Logging.h"
#include "base/XmlFile.h"
#include "data/Var.h"

using data::Var;

namespace tandem {

const char* const kDefaultSleepReason = "Orbela Tandem is modifying a device";

std::string sleepReasonFromFile(const std::string& path) {
    Var tree = base::readXmlFile(path);
    if (!tree.isDict()) {
        base::logMessage("ot", "Failed to load localization xml");
        return kDefaultSleepReason;
    }
    const Var& strings = tree.get("locstrings").get("string");
    if (!strings.isArray()) {
        base::logMessage("ot", "Failed to read localization xml");
        return kDefaultSleepReason;
    }
    // Entries that are not strings are logged and skipped, so one bad entry does not hide a later
    // REASON. The first matching entry wins over any duplicates.
    for (const Var& entry : strings.array()) {
        if (!entry.isString()) {
            base::logMessage("ot", "Found badly formated loc string");
            continue;
        }
        if (entry.attribute("id") == "REASON")
            return entry.string();
    }
    return kDefaultSleepReason;
}

std::string localisedSleepReason(const std::string& languageCode) {
    std::string resources = base::applicationPath(base::kPathResources);
    return sleepReasonFromFile(resources + "/locales/ot-" + languageCode + ".xml");
}

} // namespace tandem
