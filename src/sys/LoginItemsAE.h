// On Linux: XDG autostart entries (~/.config/autostart and /etc/xdg/autostart).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Var.h"
#include "sys/FileOps.h"

// The current user's login items, kept as XDG autostart entries: the regular
// files "*.desktop" of the user's folder $XDG_CONFIG_HOME/autostart (default
// ~/.config/autostart) merged with those of autostart/ in every folder of
// $XDG_CONFIG_DIRS (default /etc/xdg). For each file name the first folder in
// that order wins (the user's first); when the winning entry says Hidden=true
// the name is a deleted entry and is not listed. The list is in byte order of
// the file names. An entry that cannot be read (permission, size, not a
// regular file) is skipped: it claims its name but is not listed.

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
int16_t LIAECopyLoginItems(data::Var& items);

// Removes the login item at a 0-based index of the list LIAECopyLoginItems
// gives now (see sys::removeLoginItem for how). An index past the end removes
// nothing. A caller that listed earlier removes what it listed with
// sys::removeLoginItem instead, since the list may have changed meanwhile.
int16_t LIAERemove(long index);

namespace sys {

// What identifies the file an item was read from, to tell later whether the
// same file is still there.
using LoginItemFileIdentity = FileIdentity;

// One listed login item.
struct LoginItem {
    std::string name; // file name, "NAME.desktop"
    std::string file; // path of the entry that won the name
    bool inUserFolder = false;
    LoginItemFileIdentity identity;
    bool hasUrl = false;
    std::string url;     // file URL of what the entry starts (see LIAECopyLoginItems)
    bool hidden = false; // X-Login-Hidden
};

// Lists the login items in list order; on a non-zero status `items` is empty.
int16_t listLoginItems(std::vector<LoginItem>& items);

// Removes a login item that listLoginItems gave, only when the same file
// still wins its name (same path, device, inode, size and modification time);
// otherwise nothing is changed and the status is kLoginItemsNoSuchObject.
// A user entry that no system folder also holds is deleted. An item from a
// system folder, or a user entry that shadows a system one, is removed by
// (re)writing the user's entry of that name with Hidden=true; a system file is
// never changed, so this needs no privilege and lasts.
int16_t removeLoginItem(const LoginItem& item);

// The user's autostart folder: $XDG_CONFIG_HOME/autostart (default
// ~/.config/autostart); "" when there is no home.
std::string autostartFolder();

// The system autostart folders in order: autostart/ of each absolute folder of
// $XDG_CONFIG_DIRS (default /etc/xdg when unset or empty).
std::vector<std::string> systemAutostartFolders();

// Splits an Exec value of a desktop entry into its arguments: string-value
// escapes first (\s \n \t \r \\), then the command-line rules (blanks separate,
// double quotes group, and inside quotes a backslash escapes " ` $ \).
// Returns false when the quoting is unbalanced.
bool splitDesktopExec(const std::string& exec, std::vector<std::string>& arguments);

} // namespace sys
