/*
 * Resolves the user's home, temporary and XDG folders from the environment at each call, with the
 * password database as the home's fallback. The XDG base folders share one rule: an absolute
 * variable, else a default under the home. userFolder looks up user-dirs.dirs under the config
 * base, then falls back to a fixed folder under the home.
 */
#include "sys/UserDirs.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "sys/Process.h"
#include "sys/Text.h"

namespace sys {
namespace {

// An XDG base directory variable: used only when it holds an absolute path.
std::string xdgBase(const char* variable, const char* relativeDefault) {
    std::string value = environmentVariable(variable);
    // A relative value counts as unset: XDG_CONFIG_HOME=cfg gives home + "/.config".
    if (!value.empty() && value[0] == '/')
        return withoutTrailingSlashes(value);
    std::string home = homeDirectory();
    if (home.empty())
        return std::string();
    return home + "/" + relativeDefault;
}

// Reads one entry of user-dirs.dirs: lines of the form XDG_NAME_DIR="$HOME/x"
// or XDG_NAME_DIR="/abs/path". Returns "" when the entry is missing or invalid.
std::string userDirsEntry(const std::string& key, const std::string& home) {
    std::string base = configHome();
    if (base.empty())
        return std::string();
    std::ifstream in(base + "/user-dirs.dirs");
    if (!in)
        return std::string();
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // The key must open the line after blanks and be followed directly by "=", so
        // XDG_MUSIC_DIR does not match a line for XDG_MUSIC_DIRS.
        if (line.compare(start, key.size(), key) != 0)
            continue;
        size_t pos = start + key.size();
        if (pos >= line.size() || line[pos] != '=')
            continue;
        ++pos;
        if (pos >= line.size() || line[pos] != '"')
            continue;
        size_t end = line.find('"', pos + 1);
        if (end == std::string::npos)
            continue;
        std::string value = line.substr(pos + 1, end - pos - 1);
        // Unescape \" \\ and \$ the way the file's writer escapes them.
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the byte after it is kept as is; a backslash at the very
            // end of the value stays.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unescaped += value[i];
        }
        // "$HOME" must end the value or be followed by "/": "$HOME/Music" gives home + "/Music",
        // while "$HOMEx" is skipped, as are relative values. The loop reads on to the end, so the
        // last valid line for the key wins.
        if (unescaped.rfind("$HOME", 0) == 0) {
            std::string rest = unescaped.substr(5);
            if (!rest.empty() && rest[0] != '/')
                continue;
            found = withoutTrailingSlashes(home + rest);
        } else if (!unescaped.empty() && unescaped[0] == '/') {
            found = withoutTrailingSlashes(unescaped);
        }
    }
    return found;
}

} // namespace

std::string homeDirectory() {
    std::string home = environmentVariable("HOME");
    if (!home.empty())
        return withoutTrailingSlashes(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, hence the 16384-byte default.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir)
        return withoutTrailingSlashes(result->pw_dir);
    return std::string();
}

std::string temporaryDirectory() {
    std::string tmp = environmentVariable("TMPDIR");
    if (tmp.empty() || tmp[0] != '/')
        tmp = "/tmp";
    return withoutTrailingSlashes(tmp);
}

std::string configHome() {
    return xdgBase("XDG_CONFIG_HOME", ".config");
}

std::string dataHome() {
    return xdgBase("XDG_DATA_HOME", ".local/share");
}

std::string stateHome() {
    return xdgBase("XDG_STATE_HOME", ".local/state");
}

std::string cacheHome() {
    return xdgBase("XDG_CACHE_HOME", ".cache");
}

std::string userFolder(UserFolder folder) {
    std::string home = homeDirectory();
    if (home.empty())
        return std::string();
    const char* key = nullptr;
    const char* fallback = nullptr;
    switch (folder) {
    case UserFolder::Documents:
        key = "XDG_DOCUMENTS_DIR";
        fallback = "Documents";
        break;
    case UserFolder::Pictures:
        key = "XDG_PICTURES_DIR";
        fallback = "Pictures";
        break;
    case UserFolder::Music:
        key = "XDG_MUSIC_DIR";
        fallback = "Music";
        break;
    case UserFolder::Desktop:
        key = "XDG_DESKTOP_DIR";
        fallback = "Desktop";
        break;
    case UserFolder::ApplicationSupport:
        // This case returns before the key is used; every other case sets both key and fallback.
        return dataHome();
    }
    std::string configured = userDirsEntry(key, home);
    if (!configured.empty())
        return configured;
    return home + "/" + fallback;
}

} // namespace sys
