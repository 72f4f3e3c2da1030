#pragma once

#include <string>

namespace sys {

enum class UserFolder { Documents, Pictures, Music, Desktop, ApplicationSupport };

// $HOME (or the password database entry when unset); read at each call.
std::string homeDirectory();
// $TMPDIR or /tmp, without a trailing "/".
std::string temporaryDirectory();
// XDG user directories ($XDG_CONFIG_HOME/user-dirs.dirs, defaults ~/Documents
// ...), $XDG_DATA_HOME (default ~/.local/share) for Application Support; read
// at each call, not created. Empty when there is no home.
std::string userFolder(UserFolder folder);
// The XDG base directories, read at each call, not created; a relative or
// empty value counts as unset. Empty when there is no home.
// $XDG_CONFIG_HOME, default ~/.config.
std::string configHome();
// $XDG_DATA_HOME, default ~/.local/share: the user's own data.
std::string dataHome();
// $XDG_STATE_HOME, default ~/.local/state: what persists between runs but
// is not worth a backup (logs).
std::string stateHome();
// $XDG_CACHE_HOME, default ~/.cache: what may be deleted at any time.
std::string cacheHome();

} // namespace sys
