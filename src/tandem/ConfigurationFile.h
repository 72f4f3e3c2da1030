#pragma once

#include <string>

#include "data/Var.h"

namespace tandem {

// The configuration file's name in the data folder.
inline constexpr const char kConfigFileName[] = "ot-config.xml";

// One element of "ot-config.xml" that the skeleton holds and that overrides
// may set: "config"/section/element.
struct ConfigElement {
    const char* section; // the element's parent below "config"
    const char* element; // the element's name
    // Accepted override values, ending with a null pointer; null for an
    // element that overrides never set. "groups" takes any text.
    const char* const* accepted;
    bool anyText; // overrides may set any text ("groups")
};

// The skeleton's elements in their fixed order.
const ConfigElement* configElements(size_t& count);

// Reads "ot-config.xml" (Null when missing, empty or malformed) and completes
// the skeleton when something was read.
data::Var readConfigurationFile(const std::string& path);

// "ot-config.xml" in the application's data folder; "" when there is no data
// folder to use (never a file at the root).
std::string configurationFilePath();

// Makes "config", each section and each element of the table present with
// the right kind (Dict, Dict, String); what is present and right stays.
void completeConfigSkeleton(data::Var& tree);

// Stores every accepted override of values into tree; ignores the others.
void applyConfigOverrides(data::Var& tree, const data::Var& values);

// The non-empty members of a section among the given element names, or Null
// when the section is not a Dict.
data::Var configSectionValues(const data::Var& tree, const char* section, const char* const* names);

// True when "config"/"pro-settings"/"startupMode" is a non-empty text other
// than "skip".
bool configStartupModeActive(const data::Var& tree);

} // namespace tandem
