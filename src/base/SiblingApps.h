#pragma once

// The fixed points of the product's three applications.
namespace base::siblings {

// The desktop application's bundle identifier.
inline constexpr const char kDesktopBundleId[] = "com.tavomobile.Orbela-Tandem";
// The agent's bundle: its name, its folder's name and its identifier.
inline constexpr const char kAgentBundleName[] = "Orbela Tandem Agent";
inline constexpr const char kAgentBundleFile[] = "Orbela Tandem Agent.app";
inline constexpr const char kAgentBundleId[] = "com.tavomobile.Orbela-Tandem-Agent";
// The updater's bundle: its name, its folder's name and its identifier.
inline constexpr const char kUpdaterBundleName[] = "Orbela Tandem Updater";
inline constexpr const char kUpdaterBundleFile[] = "Orbela Tandem Updater.app";
inline constexpr const char kUpdaterBundleId[] = "com.tavomobile.Orbela-Tandem-Updater";

// Preference the desktop application writes: its own bundle path.
inline constexpr const char kDesktopPreferencesDomain[] = "com.tavomobile.Orbela-Tandem";
inline constexpr const char kLastLaunchPathKey[] = "LastLaunchPath";

// User-defaults keys of the agent.
inline constexpr const char kBlockTerminationKey[] = "AgentBlockTermination";
inline constexpr const char kForcedUpdateKey[] = "AgentForcedUpdateKey";

// Argument given to the updater when the platform services start it.
inline constexpr const char kUpdaterRestartArgument[] = "--restart";

// The product version and the User-Agent of every request.
inline constexpr const char kProductVersion[] = "2.20.8.0";
inline constexpr const char kUserAgent[] = "Orbela Tandem Mac/2.20.8.0";

} // namespace base::siblings
