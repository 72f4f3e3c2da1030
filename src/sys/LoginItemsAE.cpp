#include "sys/LoginItemsAE.h"

#include "sys/FileUrl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {
namespace {

// A desktop entry larger than this is not a login item anybody wrote by hand
// or by a settings panel; it is read as unreadable rather than loaded whole.
constexpr size_t kMaxEntrySize = 1 << 20;

struct LoginEntry {
    std::string file; // path of the .desktop file
    bool hasUrl = false;
    std::string url;
    bool hidden = false;
};

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return std::string();
}

int16_t statusForErrno(int error) {
    return (error == EACCES || error == EPERM) ? kLoginItemsPermErr : kLoginItemsIOErr;
}

bool readWholeFile(const std::string& path, std::string& text, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    text.clear();
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxEntrySize) {
            error = EFBIG;
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The keys of the [Desktop Entry] group (first occurrence of each key wins).
std::vector<std::pair<std::string, std::string>> desktopEntryKeys(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inMainGroup = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (trimmed[0] == '[') {
            inMainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, equals));
        std::string value = line.substr(equals + 1);
        size_t valueStart = value.find_first_not_of(" \t");
        value = valueStart == std::string::npos ? std::string() : value.substr(valueStart);
        bool seen = std::any_of(keys.begin(), keys.end(),
                                [&](const auto& entry) { return entry.first == key; });
        if (!seen)
            keys.emplace_back(std::move(key), std::move(value));
    }
    return keys;
}

const std::string* findKey(const std::vector<std::pair<std::string, std::string>>& keys,
                           const std::string& name) {
    for (const auto& entry : keys) {
        if (entry.first == name)
            return &entry.second;
    }
    return nullptr;
}

bool isTrue(const std::string* value) {
    return value && trim(*value) == "true";
}

// Looks a program name without "/" up in $PATH as the desktop-entry rules say.
std::string searchPath(const std::string& program) {
    const char* pathVariable = std::getenv("PATH");
    std::string list = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(pos, end - pos);
        pos = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string candidate = folder + "/" + program;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// The innermost NAME.app folder whose Contents/MacOS holds the program, or "".
std::string bundleOfProgram(const std::string& program) {
    std::vector<std::string> parts = components(program);
    for (size_t i = parts.size() >= 4 ? parts.size() - 4 + 1 : 0; i-- > 0;) {
        const std::string& name = parts[i];
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0 &&
            parts[i + 1] == "Contents" && parts[i + 2] == "MacOS") {
            std::string bundle;
            for (size_t k = 0; k <= i; ++k)
                bundle += "/" + parts[k];
            return bundle;
        }
    }
    return std::string();
}

// The file URL of what the entry starts; false when it starts nothing.
bool urlForExec(const std::string& exec, std::string& url) {
    std::vector<std::string> arguments;
    if (!splitDesktopExec(exec, arguments) || arguments.empty() || arguments[0].empty())
        return false;
    std::string program = arguments[0];
    if (program[0] != '/') {
        if (program.find('/') != std::string::npos)
            return false;
        program = searchPath(program);
        if (program.empty())
            return false;
    }
    std::string target = bundleOfProgram(program);
    if (target.empty())
        target = program;
    struct stat info;
    bool isDirectory = ::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    url = fileUrlFromPath(target, isDirectory);
    return !url.empty();
}

// Lists the entries that count as login items, in list order.
int16_t listEntries(std::vector<LoginEntry>& entries) {
    entries.clear();
    std::string folder = autostartFolder();
    if (folder.empty())
        return kLoginItemsIOErr;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT ? kLoginItemsNoErr : statusForErrno(errno);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
            names.push_back(std::move(name));
        errno = 0;
    }
    int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        return statusForErrno(readError);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        LoginEntry entry;
        entry.file = folder + "/" + name;
        struct stat info;
        if (::stat(entry.file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        std::string text;
        int error = 0;
        if (!readWholeFile(entry.file, text, error)) {
            entries.clear();
            return statusForErrno(error);
        }
        auto keys = desktopEntryKeys(text);
        if (isTrue(findKey(keys, "Hidden")))
            continue;
        entry.hidden = isTrue(findKey(keys, "X-Login-Hidden"));
        if (const std::string* exec = findKey(keys, "Exec"))
            entry.hasUrl = urlForExec(*exec, entry.url);
        entries.push_back(std::move(entry));
    }
    return kLoginItemsNoErr;
}

} // namespace

std::string autostartFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && configHome[0] == '/')
        return std::string(configHome) + "/autostart";
    std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return home + "/.config/autostart";
}

std::string lastPathComponent(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? std::string() : std::string("/");
    size_t slash = path.rfind('/', end);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin + 1);
}

bool splitDesktopExec(const std::string& exec, std::vector<std::string>& arguments) {
    arguments.clear();
    // String-value escapes of the desktop-entry format.
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char next = exec[i + 1];
            char mapped = next == 's'    ? ' '
                          : next == 'n'  ? '\n'
                          : next == 't'  ? '\t'
                          : next == 'r'  ? '\r'
                          : next == '\\' ? '\\'
                                         : 0;
            if (mapped) {
                value += mapped;
                ++i;
                continue;
            }
        }
        value += exec[i];
    }
    // Command-line quoting of the Exec key.
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < value.size() &&
                       (value[i + 1] == '"' || value[i + 1] == '`' || value[i + 1] == '$' ||
                        value[i + 1] == '\\')) {
                current += value[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument) {
                arguments.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
        } else if (c == '"') {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) {
        arguments.clear();
        return false;
    }
    if (inArgument)
        arguments.push_back(std::move(current));
    return true;
}

} // namespace sys

int16_t LIAECopyLoginItems(Var& items) {
    items = Var();
    std::vector<sys::LoginEntry> entries;
    int16_t status = sys::listEntries(entries);
    if (status != kLoginItemsNoErr)
        return status;
    Var list = Var(Var::Array);
    for (const auto& entry : entries) {
        Var item = Var(Var::Dict);
        if (entry.hasUrl)
            item.member("URL") = Var(entry.url);
        item.member("Hidden") = Var(entry.hidden);
        list.append(std::move(item));
    }
    items = std::move(list);
    return kLoginItemsNoErr;
}

int16_t LIAERemove(long index) {
    std::vector<sys::LoginEntry> entries;
    int16_t status = sys::listEntries(entries);
    if (status != kLoginItemsNoErr)
        return status;
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        return kLoginItemsNoSuchObject;
    if (::unlink(entries[static_cast<size_t>(index)].file.c_str()) != 0)
        return sys::statusForErrno(errno);
    return kLoginItemsNoErr;
}
