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

    virtual bool prepareUpdate(const data::Bytes& archive) = 0;
    // Always true.
    virtual bool launchUpdater() = 0;
    virtual bool launchApplication() = 0;

    virtual bool setForcedUpdateVersion(const VersionNumber& version) = 0;
    virtual OptionalVersion forcedUpdateVersion() = 0;
    virtual bool saveDownloadedVersion(const VersionNumber& version) = 0;
    virtual OptionalVersion downloadedVersion() = 0;
    virtual bool deleteDownloadedVersion() = 0;
};

} // namespace base
