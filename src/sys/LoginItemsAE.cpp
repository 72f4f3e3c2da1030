#include "sys/LoginItemsAE.h"

#include "sys/FileOps.h"
#include "sys/FileUrl.h"
#include "sys/Process.h"
#include "sys/Text.h"
#include "sys/UserDirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using data::Var;

namespace sys {
namespace {

// A desktop entry larger than this is not a login item anybody wrote by hand
// or by a settings panel; it is read as unreadable rather than loaded whole.
constexpr size_t kMaxEntrySize = 1 << 20;

int16_t statusForErrno(int error) {
    return (error == EACCES || error == EPERM) ? kLoginItemsPermErr : kLoginItemsIOErr;
}

// The keys of the [Desktop Entry] group (first occurrence of each key wins).
std::vector<std::pair<std::string, std::string>> desktopEntryKeys(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inMainGroup = false;
    for (const std::string& line : splitAt(text, '\n')) {
        // Blanks around a line, around a key and around a value are not
        // part of them; that includes the CR of a CR LF line end.
        std::string trimmed = trimWhitespace(line);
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
        std::string key = trimWhitespace(std::string_view(line).substr(0, equals));
        std::string value = trimWhitespace(std::string_view(line).substr(equals + 1));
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
    return value && *value == "true";
}

// The innermost NAME.app folder whose Contents/MacOS holds the program, or "".
std::string bundleOfProgram(const std::string& program) {
    std::vector<std::string> parts;
    for (std::string& part : splitAt(program, '/')) {
        if (!part.empty())
            parts.push_back(std::move(part));
    }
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
        program = findProgramInPath(program);
        if (program.empty())
            return false;
    }
    std::string target = bundleOfProgram(program);
    if (target.empty())
        target = program;
    url = fileUrlFromPath(target, isDirectory(target));
    return !url.empty();
}

// The names "*.desktop" in a folder; a missing folder holds none. Returns 0
// or the errno of the failure.
int desktopFileNames(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    Result<std::vector<std::string>> listed = namesInFolder(folder);
    if (!listed.ok())
        return listed.status().errorNumber() == ENOENT ? 0 : listed.status().errorNumber();
    for (std::string& name : *listed)
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
            names.push_back(std::move(name));
    return 0;
}

struct Winner {
    std::string file;
    bool inUserFolder = false;
};

// Whether two paths name one folder (device and inode, links followed): the
// user's folder may be a link to a system folder, or name it another way.
bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the user's folder is one of the system folders: its entries are
// then system files, which are never written or removed.
bool userFolderIsASystemFolder(const std::string& userFolder) {
    for (const std::string& folder : systemAutostartFolders()) {
        if (folder == userFolder || sameFolder(folder, userFolder))
            return true;
    }
    return false;
}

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
        if (folder == userFolder || sameFolder(folder, userFolder) ||
            desktopFileNames(folder, names) != 0)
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

// Who holds one name: the entry that wins it, by the rules of winningEntries,
// and whether a system folder holds an entry of that name too (deleting the
// user's entry would then bring that one back). One stat per folder at most,
// no listing.
struct NameHolders {
    std::string winner; // "" when no folder holds the name
    bool inSystemFolder = false;
};

int16_t holdersOf(const std::string& name, NameHolders& holders) {
    holders = NameHolders();
    std::string userFolder = autostartFolder();
    if (userFolder.empty())
        return kLoginItemsIOErr;
    // Only a name that a listing gives can win.
    if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0 ||
        name.find('/') != std::string::npos)
        return kLoginItemsNoErr;
    std::string userFile = userFolder + "/" + name;
    struct stat info {};
    if (::stat(userFile.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode))
            holders.winner = std::move(userFile);
    } else if (errno == EACCES || errno == EPERM || errno == ENOTDIR) {
        // The user folder cannot be searched, as when it cannot be listed.
        return statusForErrno(errno);
    }
    for (const std::string& folder : systemAutostartFolders()) {
        std::string file = folder + "/" + name;
        if (folder == userFolder || sameFolder(folder, userFolder) || !isRegularFile(file))
            continue;
        if (holders.winner.empty())
            holders.winner = std::move(file);
        holders.inSystemFolder = true;
        break;
    }
    return kLoginItemsNoErr;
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
    if (Status made = makeFolders(folder); !made.ok())
        return statusForErrno(made.errorNumber());
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + escapedValue(name.substr(0, name.size() - 8)) +
        "\nHidden=true\n";
    if (!writeFileAtomically(folder + "/" + name, text, 0644).ok())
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
        if (readRegularFile(winner.file, text, kMaxEntrySize, &item.identity) !=
            FileReadStatus::Read)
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
    NameHolders holders;
    if (int16_t status = holdersOf(item.name, holders); status != kLoginItemsNoErr)
        return status;
    if (holders.winner.empty() || holders.winner != item.file)
        return kLoginItemsNoSuchObject;
    Result<FileIdentity> identity = fileIdentity(item.file);
    if (!identity.ok() || *identity != item.identity)
        return kLoginItemsNoSuchObject;
    // Deleting or rewriting an entry there would change a system file.
    if (userFolderIsASystemFolder(autostartFolder()))
        return kLoginItemsPermErr;
    if (item.inUserFolder && !holders.inSystemFolder) {
        if (::unlink(item.file.c_str()) != 0)
            return errno == ENOENT ? kLoginItemsNoSuchObject : statusForErrno(errno);
        return kLoginItemsNoErr;
    }
    return writeHiddenUserEntry(item.name);
}

std::vector<std::string> systemAutostartFolders() {
    std::string variable = environmentVariable("XDG_CONFIG_DIRS");
    std::vector<std::string> folders = absoluteFolders(variable.empty() ? "/etc/xdg" : variable);
    for (std::string& folder : folders)
        folder = (folder == "/" ? std::string() : folder) + "/autostart";
    return folders;
}

std::string autostartFolder() {
    std::string base = configHome();
    return base.empty() ? std::string() : base + "/autostart";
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
