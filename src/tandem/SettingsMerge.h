#pragma once

#include "data/Var.h"

namespace tandem {

// Keys of the settings object.
inline constexpr const char kKeyInstanceUuid[] = "instance_uuid";
inline constexpr const char kKeyInstalledVersion[] = "installed_version";
inline constexpr const char kKeyPhotoDestination[] = "tandem_photo_custom_destination";
inline constexpr const char kKeyStartOnDeviceConnection[] = "start_ot_on_device_connection";
inline constexpr const char kKeyStartAgentOnSystemStart[] = "start_agent_on_system_start";
inline constexpr const char kKeySendUsageData[] = "send_usage_data";
inline constexpr const char kKeyProxySetting[] = "proxy_setting";
inline constexpr const char kKeyProxy[] = "proxy";

// The default settings object (without "instance_uuid" and
// "installed_version", which are added later).
data::Var defaultSettings();

// The "proxy" object with its default fields.
data::Var defaultProxy();

// Merges an incoming object into the settings, key by key with a type check.
// Only the known keys are taken; the proxy is rebuilt from the incoming
// "proxy_setting" and "proxy" on every merge.
void mergeSettings(data::Var& settings, const data::Var& incoming);

} // namespace tandem
