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
// $XDG_CONFIG_HOME, default ~/.config.
std::string configHome();

} // namespace sys
