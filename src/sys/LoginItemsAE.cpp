#include "sys/LoginItemsAE.h"

#include "sys/FileOps.h"
#include "sys/FileUrl.h"
#include "sys/UserDirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {
namespace {

// A desktop entry larger than this is not a login item anybody wrote by hand
// or by a settings panel; it is read as unreadable rather than loaded whole.
constexpr size_t kMaxEntrySize = 1 << 20;

int16_t statusForErrno(int error) {
    return (error == EACCES || error == EPERM) ? kLoginItemsPermErr : kLoginItemsIOErr;
}

LoginItemFileIdentity identityOf(const struct stat& info) {
    LoginItemFileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedNanoseconds =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

// Reads one entry. Opening never blocks (a FIFO put in an entry's place is
// refused, not waited on); anything but a regular file of at most
// kMaxEntrySize bytes is not read. `identity` describes the file read.
bool readEntry(const std::string& path, std::string& text, LoginItemFileIdentity& identity) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(kMaxEntrySize)) {
        ::close(fd);
        return false;
    }
    identity = identityOf(info);
    text.clear();
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxEntrySize) {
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

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The absolute folders of a colon-separated list ($PATH, $XDG_CONFIG_DIRS),
// in order, without trailing "/"; relative and empty entries are ignored.
std::vector<std::string> absoluteFolders(const std::string& list) {
    std::vector<std::string> folders;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(pos, end - pos);
        pos = end + 1;
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(withoutTrailingSlashes(std::move(folder)));
    }
    return folders;
}

// Looks a program name without "/" up in $PATH as the desktop-entry rules say.
std::string searchPath(const std::string& program) {
    const char* pathVariable = std::getenv("PATH");
    for (const std::string& folder :
         absoluteFolders(pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin")) {
        std::string candidate = (folder == "/" ? std::string() : folder) + "/" + program;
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

// The names "*.desktop" in a folder; a missing folder holds none. Returns 0
// or the errno of the failure.
int desktopFileNames(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT ? 0 : errno;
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
        names.clear();
    return readError;
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct Winner {
    std::string file;
    bool inUserFolder = false;
};

// For each file name, the entry that wins it: the first folder, the user's
// first, holding a regular file of that name. The map's order is the byte
// order of the names. A user folder that cannot be listed fails the whole;
// a system folder that cannot be listed adds nothing.
int16_t winningEntries(std::map<std::string, Winner>& winners) {
    winners.clear();
    std::string userFolder = autostartFolder();
    if (userFolder.empty())
        return kLoginItemsIOErr;
    std::vector<std::string> names;
    if (int error = desktopFileNames(userFolder, names); error != 0)
        return statusForErrno(error);
    for (const std::string& name : names) {
        std::string file = userFolder + "/" + name;
        if (isRegularFile(file))
            winners.emplace(name, Winner{file, true});
    }
    for (const std::string& folder : systemAutostartFolders()) {
        if (folder == userFolder || desktopFileNames(folder, names) != 0)
            continue;
        for (const std::string& name : names) {
            if (winners.count(name))
                continue;
            std::string file = folder + "/" + name;
            if (isRegularFile(file))
                winners.emplace(name, Winner{file, false});
        }
    }
    return kLoginItemsNoErr;
}

// Whether a system folder holds an entry of that name.
bool systemFolderHolds(const std::string& name) {
    std::string userFolder = autostartFolder();
    for (const std::string& folder : systemAutostartFolders()) {
        if (folder != userFolder && isRegularFile(folder + "/" + name))
            return true;
    }
    return false;
}

// Desktop-entry string escapes for a value written on one line.
std::string escapedValue(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Writes the user's entry NAME with Hidden=true, which deletes the name for
// this user whatever the system folders hold.
int16_t writeHiddenUserEntry(const std::string& name) {
    std::string folder = autostartFolder();
    if (folder.empty())
        return kLoginItemsIOErr;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return statusForErrno(error.value());
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + escapedValue(name.substr(0, name.size() - 8)) +
        "\nHidden=true\n";
    if (!writeFileAtomically(folder + "/" + name, text, 0644))
        return ::access(folder.c_str(), W_OK) != 0 ? statusForErrno(errno) : kLoginItemsIOErr;
    return kLoginItemsNoErr;
}

} // namespace

int16_t listLoginItems(std::vector<LoginItem>& items) {
    items.clear();
    std::map<std::string, Winner> winners;
    if (int16_t status = winningEntries(winners); status != kLoginItemsNoErr)
        return status;
    for (const auto& [name, winner] : winners) {
        LoginItem item;
        std::string text;
        // An entry that cannot be read is not this program's to judge: it is
        // left out and the listing goes on.
        if (!readEntry(winner.file, text, item.identity))
            continue;
        auto keys = desktopEntryKeys(text);
        if (isTrue(findKey(keys, "Hidden")))
            continue;
        item.name = name;
        item.file = winner.file;
        item.inUserFolder = winner.inUserFolder;
        item.hidden = isTrue(findKey(keys, "X-Login-Hidden"));
        if (const std::string* exec = findKey(keys, "Exec"))
            item.hasUrl = urlForExec(*exec, item.url);
        items.push_back(std::move(item));
    }
    return kLoginItemsNoErr;
}

int16_t removeLoginItem(const LoginItem& item) {
    std::map<std::string, Winner> winners;
    if (int16_t status = winningEntries(winners); status != kLoginItemsNoErr)
        return status;
    auto found = winners.find(item.name);
    if (found == winners.end() || found->second.file != item.file)
        return kLoginItemsNoSuchObject;
    struct stat info;
    if (::stat(item.file.c_str(), &info) != 0 || identityOf(info) != item.identity)
        return kLoginItemsNoSuchObject;
    if (item.inUserFolder && !systemFolderHolds(item.name)) {
        if (::unlink(item.file.c_str()) != 0)
            return errno == ENOENT ? kLoginItemsNoSuchObject : statusForErrno(errno);
        return kLoginItemsNoErr;
    }
    return writeHiddenUserEntry(item.name);
}

std::vector<std::string> systemAutostartFolders() {
    const char* variable = std::getenv("XDG_CONFIG_DIRS");
    std::vector<std::string> folders =
        absoluteFolders(variable && *variable ? variable : "/etc/xdg");
    for (std::string& folder : folders)
        folder = (folder == "/" ? std::string() : folder) + "/autostart";
    return folders;
}

std::string autostartFolder() {
    std::string base = configHome();
    return base.empty() ? std::string() : base + "/autostart";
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
    std::vector<sys::LoginItem> entries;
    int16_t status = sys::listLoginItems(entries);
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
    std::vector<sys::LoginItem> entries;
    int16_t status = sys::listLoginItems(entries);
    if (status != kLoginItemsNoErr)
        return status;
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        return kLoginItemsNoSuchObject;
    return sys::removeLoginItem(entries[static_cast<size_t>(index)]);
}
