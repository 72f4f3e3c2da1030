#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "data/Bytes.h"

namespace base {

// A version number: its components, compared numerically (StringUtil.h).
using VersionNumber = std::vector<int32_t>;
// A version that may be absent: (present, version); the version is empty
// when absent.
using OptionalVersion = std::pair<bool, VersionNumber>;

// Carries out a software update of the desktop application: stages the
// update archive and a fresh updater copy, starts the updater, restarts the
// application, and keeps the version bookkeeping.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Stages the update archive ("ot.zip"), the agent's bundle path
    // ("ot.txt") and a fresh copy of the updater in the working folder; false
    // (with a log line) when a step fails.
    virtual bool prepareUpdate(const data::Bytes& archive) = 0;
    // Starts the staged updater; always true.
    virtual bool launchUpdater() = 0;
    // Starts the installed desktop application; whether it started.
    virtual bool launchApplication() = 0;

    // Records the version an update must reach before anything else runs.
    virtual bool setForcedUpdateVersion(const VersionNumber& version) = 0;
    // That version, when one is recorded.
    virtual OptionalVersion forcedUpdateVersion() = 0;
    // Records the version of the update archive downloaded last.
    virtual bool saveDownloadedVersion(const VersionNumber& version) = 0;
    // That version, when one is recorded.
    virtual OptionalVersion downloadedVersion() = 0;
    // Forgets the downloaded version.
    virtual bool deleteDownloadedVersion() = 0;
};

} // namespace base
