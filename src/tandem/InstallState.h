#pragma once

#include <string>

#include "base/Logging.h"

namespace tandem {

// The version this build writes as "installed_version".
inline constexpr const char kInstalledVersion[] = "2.20.8.0";

// The install state of a previous "installed_version" text against current:
// new (empty previous), upgraded, downgraded or same (see InstallState).
int classifyInstallState(const std::string& previous, const std::string& current);

// The analytics event of a state: "InstallState" with "NewInstall", "Upgraded"
// or "Downgraded"; false (no event) for the same version.
bool installStateEvent(int state, const std::string& previous, const std::string& current,
                       base::AnalyticsEvent& event);

} // namespace tandem
