#pragma once

#include <string>

#include "data/Var.h"

namespace tandem {

inline constexpr const char kProSettingsFileName[] = "ot-pro-app-settings.xml";

// Reads "ot-pro-app-settings.xml" into a tree that always holds a Dict
// "pro-settings" with the texts "username" and "password" (empty when the
// file is missing or unreadable).
Var readProSettingsFile(const std::string& path);

// Makes tree hold "pro-settings" with String "username" and "password".
void normalizeProSettings(Var& tree);

// The tree with the login of values ("pro-settings"/"username", "password")
// taken over; texts as they are, empty when missing.
Var withProLogin(const Var& tree, const Var& values);

// What goes to the file: the tree itself when values' "startupMode" is
// exactly "auto", else a copy whose "username" and "password" are empty.
Var proSettingsForFile(const Var& tree, const Var& values);

} // namespace tandem
