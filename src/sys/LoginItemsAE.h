#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Var.h"

// The current user's login items, kept as XDG autostart entries: the regular
// files "*.desktop" in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart),
// in byte order of their file names. Entries marked Hidden=true are deleted
// entries under the XDG autostart rules and are not listed.

// Status codes (0 is success).
inline constexpr int16_t kLoginItemsNoErr = 0;
inline constexpr int16_t kLoginItemsIOErr = -36;          // a folder or entry cannot be read
inline constexpr int16_t kLoginItemsPermErr = -54;        // no permission to read or remove
inline constexpr int16_t kLoginItemsNoSuchObject = -1728; // no login item at that index
inline constexpr int16_t kLoginItemsCreateFailed = -4960; // a URL or dictionary cannot be made

// Lists the login items into `items` (cleared on entry): an Array of Dicts,
// one per item in list order, with "URL" (the file URL of what the entry
// starts; the NAME.app folder when the program lies in a bundle; absent when
// the entry starts nothing) and "Hidden" (Bool, the entry's X-Login-Hidden).
// A missing autostart folder is an empty list with status 0. On a non-zero
// status `items` is Null.
int16_t LIAECopyLoginItems(Var& items);

// Removes the login item at a 0-based index of the list LIAECopyLoginItems
// gives: deletes the entry's file. An index past the end removes nothing.
int16_t LIAERemove(long index);

namespace sys {

// The autostart folder: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
std::string autostartFolder();

// The last component of a path, trailing "/" ignored ("/" gives "/").
std::string lastPathComponent(const std::string& path);

// Splits an Exec value of a desktop entry into its arguments: string-value
// escapes first (\s \n \t \r \\), then the command-line rules (blanks separate,
// double quotes group, and inside quotes a backslash escapes " ` $ \).
// Returns false when the quoting is unbalanced.
bool splitDesktopExec(const std::string& exec, std::vector<std::string>& arguments);

} // namespace sys
