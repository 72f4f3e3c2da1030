#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "data/Var.h"

#include "sys/Status.h"

namespace sys {

// Preference domains: one XML property list per domain in
// $XDG_CONFIG_HOME/preferences/DOMAIN.plist (read at each call, so tests can
// point HOME / XDG_CONFIG_HOME elsewhere), replaced atomically when written.

// The value under key in a domain; Null when the domain or key is missing.
data::Var copyPreferenceValue(const std::string& domain, const std::string& key);

// A domain name must be a single file name: not empty, without "/" or "..".
// Other domains read as empty and cannot be written.
bool isValidPreferenceDomain(const std::string& domain);

// A domain's user defaults: read on construction, changed in memory,
// written back by synchronize().
class UserDefaults {
public:
    // How long synchronize() waits for another writer of the domain.
    static constexpr std::chrono::milliseconds kDefaultLockWait{10000};

    explicit UserDefaults(std::string domain,
                          std::chrono::milliseconds lockWait = kDefaultLockWait);
    // The defaults of the running program (its bundle identifier, else its name).
    static std::string standardDomain();

    data::Var value(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;
    std::string stringValue(const std::string& key) const;
    void setValue(const std::string& key, data::Var value);
    void setBool(const std::string& key, bool value);
    void setString(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    // Writes the domain's file atomically (temporary file, then rename). The
    // keys changed through this object are merged into the file's current
    // contents, so changes written meanwhile by others are kept. Fails, with
    // the changes kept in memory for the next call, when the domain stays
    // locked by another writer for the lock wait (ETIMEDOUT), termination is
    // requested while waiting (ECANCELED), or the file cannot be read whole
    // or written.
    Status synchronize();
    // Re-reads the file from disk (changes not yet synchronised stay).
    void reload();

    const std::string& domain() const { return m_domain; }
    std::string filePath() const;

private:
    std::string m_domain;
    std::chrono::milliseconds m_lockWait;
    data::Var m_values;
    // Keys set (value) or removed (nullopt) since the last synchronize().
    std::map<std::string, std::optional<data::Var>> m_changes;
};

// Serialises a Dict as an XML property list (the format parsePropertyList reads).
std::string varToPropertyList(const data::Var& dict);

} // namespace sys
