#include "sys/Preferences.h"

#include "sys/Bundle.h"
#include "sys/FileLock.h"
#include "sys/FileOps.h"
#include "sys/Process.h"
#include "sys/PropertyListFile.h"
#include "sys/UserDirs.h"

using data::Var;

namespace sys {

namespace {

// A domain becomes a file name: it must stay a single name inside the
// preferences folder.
bool isValidDomain(const std::string& domain) {
    return !domain.empty() && domain.size() <= 200 && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos && domain.find("..") == std::string::npos &&
           domain != ".";
}

std::string preferencesFolder() {
    std::string config = configHome();
    return config.empty() ? std::string() : config + "/preferences";
}

std::string domainFilePath(const std::string& domain) {
    std::string folder = preferencesFolder();
    if (folder.empty() || !isValidDomain(domain)) {
        return std::string();
    }
    return folder + "/" + domain + ".plist";
}

enum class DomainFile { Read, Missing, Unreadable, Damaged };

// Far above any preference domain; a larger file is left alone, not loaded.
constexpr uint64_t kMaxDomainFileSize = uint64_t(64) << 20;

// Reads a domain's file. A file that is there but cannot be read (permission,
// a FIFO or device in its place, an I/O error) is Unreadable: it may be fine,
// so it is neither replaced nor set aside. Only a file that was read and is
// not a property list holding a dict is Damaged.
DomainFile readDomainFile(const std::string& path, Var& values) {
    values = Var(Var::Dict);
    if (path.empty()) {
        return DomainFile::Missing;
    }
    std::string text;
    switch (readRegularFile(path, text, kMaxDomainFileSize)) {
    case FileReadStatus::Read:
        break;
    case FileReadStatus::Missing:
        return DomainFile::Missing;
    default:
        return DomainFile::Unreadable;
    }
    Var parsed = parsePropertyListText(text);
    if (!parsed.isDict()) {
        return DomainFile::Damaged;
    }
    values = std::move(parsed);
    return DomainFile::Read;
}

Var readDomain(const std::string& domain) {
    Var values;
    readDomainFile(domainFilePath(domain), values);
    return values;
}

} // namespace

Var copyPreferenceValue(const std::string& domain, const std::string& key) {
    Var values = readDomain(domain);
    return values.get(key);
}

UserDefaults::UserDefaults(std::string domain, std::chrono::milliseconds lockWait)
    : m_domain(std::move(domain)), m_lockWait(lockWait) {
    reload();
}

std::string UserDefaults::standardDomain() {
    std::string bundle = mainBundlePath();
    std::string identifier = bundle.empty() ? std::string() : bundleIdentifier(bundle);
    if (!identifier.empty()) {
        return identifier;
    }
    std::string exe = executablePath();
    if (exe.empty()) {
        return "unknown";
    }
    std::string name = exe.substr(exe.find_last_of('/') + 1);
    return name.empty() ? "unknown" : name;
}

Var UserDefaults::value(const std::string& key) const {
    return m_values.get(key);
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    const Var& found = m_values.get(key);
    if (found.isBool()) {
        return found.boolean();
    }
    if (found.isInteger()) {
        return found.integer() != 0;
    }
    if (found.isString()) {
        const std::string& text = found.string();
        if (text == "YES" || text == "yes" || text == "true" || text == "1") {
            return true;
        }
        if (text == "NO" || text == "no" || text == "false" || text == "0") {
            return false;
        }
    }
    return std::nullopt;
}

std::string UserDefaults::stringValue(const std::string& key) const {
    const Var& found = m_values.get(key);
    return found.isString() ? found.string() : std::string();
}

void UserDefaults::setValue(const std::string& key, Var value) {
    m_changes[key] = value;
    m_values.member(key) = std::move(value);
}

void UserDefaults::setBool(const std::string& key, bool value) {
    setValue(key, Var(value));
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
    setValue(key, Var(value));
}

void UserDefaults::remove(const std::string& key) {
    m_changes[key] = std::nullopt;
    m_values.erase(key);
}

Status UserDefaults::synchronize() {
    std::string path = domainFilePath(m_domain);
    if (path.empty())
        return Status::failure("no preferences folder", ENOENT);
    if (Status made = makeFolders(preferencesFolder(), 0700); !made.ok())
        return made;
    // Merge this object's changes into what is on disk now, so that changes
    // made meanwhile by other objects or processes are not lost. The lock
    // file keeps the read-merge-write of concurrent writers apart; without
    // one (read-only folder) writing goes on unlocked. A writer that keeps
    // it is waited for only so long: the changes stay for the next call.
    FileLock lock(path + ".lock");
    switch (lock.lockWithin(m_lockWait)) {
    case FileLock::Wait::Locked:
    case FileLock::Wait::Failed:
        break;
    case FileLock::Wait::TimedOut:
        return Status::failure("the preferences stay locked by another writer", ETIMEDOUT);
    case FileLock::Wait::Terminating:
        return Status::failure("termination requested", ECANCELED);
    }
    Var merged;
    switch (readDomainFile(path, merged)) {
    case DomainFile::Read:
    case DomainFile::Missing:
        break;
    case DomainFile::Unreadable:
        // Writing would replace keys this process could not see.
        return Status::failure("the preferences file cannot be read", EIO);
    case DomainFile::Damaged:
        // Every damaged copy is kept, under a name of its own; without
        // that, nothing is written over it.
        if (keepDamagedFileAside(path).empty())
            return Status::failure("the damaged preferences file cannot be kept aside", EIO);
        break;
    }
    for (const auto& [key, change] : m_changes) {
        if (change) {
            merged.member(key) = *change;
        } else {
            merged.erase(key);
        }
    }
    if (Status written = writeFileAtomically(path, varToPropertyList(merged), 0600); !written.ok())
        return written;
    m_changes.clear();
    m_values = std::move(merged);
    return Status::success();
}

void UserDefaults::reload() {
    m_values = readDomain(m_domain);
    for (const auto& [key, change] : m_changes) {
        if (change) {
            m_values.member(key) = *change;
        } else {
            m_values.erase(key);
        }
    }
}

std::string UserDefaults::filePath() const {
    return domainFilePath(m_domain);
}

bool isValidPreferenceDomain(const std::string& domain) {
    return isValidDomain(domain);
}

} // namespace sys
