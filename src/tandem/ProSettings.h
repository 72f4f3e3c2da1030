#pragma once

#include <string>

#include "data/Var.h"

namespace tandem {

// The pro-settings file's name in the data folder.
inline constexpr const char kProSettingsFileName[] = "ot-pro-app-settings.xml";

// Reads "ot-pro-app-settings.xml" into a tree that always holds a Dict
// "pro-settings" with the texts "username" and "password" (empty when the
// file is missing or unreadable).
data::Var readProSettingsFile(const std::string& path);

// Makes tree hold "pro-settings" with String "username" and "password".
void normalizeProSettings(data::Var& tree);

// The tree with the login of values ("pro-settings"/"username", "password")
// taken over; texts as they are, empty when missing.
data::Var withProLogin(const data::Var& tree, const data::Var& values);

// What goes to the file: the tree itself when values' "startupMode" is
// exactly "auto", else a copy whose "username" and "password" are empty.
data::Var proSettingsForFile(const data::Var& tree, const data::Var& values);

} // namespace tandem
