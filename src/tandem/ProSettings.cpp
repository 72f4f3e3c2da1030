/*
 * Keeps the pro login (user name and password) in an XML file and in the settings store. Reading
 * the file normalizes it so that "pro-settings" with String "username" and "password" always
 * exists. setProSettings copies the stored tree, merges the new login with withProLogin, stores
 * the result, and writes it to the file through proSettingsForFile. That step blanks the
 * credentials unless startupMode is "auto", so memory can hold a login the file does not. The
 * write is atomic and owner-only.
 */
#include "tandem/ProSettings.h"

#include <mutex>

#include "base/Logging.h"
#include "base/XmlFile.h"
#include "tandem/AppSettings.h"
#include "tandem/AtomicFile.h"
#include "xml/XmlToVar.h"

using data::Var;

namespace tandem {

namespace {

const char kTag[] = "AppSettings";

// Far above any login file; a larger one is not read.
constexpr uint64_t kMaxProSettingsFileSize = 1u << 20;

std::string textOf(const Var& value) {
    // Non-strings, missing values included, become "".
    return value.isString() ? value.string() : std::string();
}

} // namespace

void normalizeProSettings(Var& tree) {
    // Any non-Dict root is replaced, content and all: a root that is a list ends as
    // {"pro-settings": {"username": "", "password": ""}}.
    if (tree.isEmpty() || !tree.isDict())
        tree = Var(Var::Dict);
    Var& pro = tree.member("pro-settings");
    if (!pro.isDict())
        pro = Var(Var::Dict);
    for (const char* key : {"username", "password"}) {
        Var& value = pro.member(key);
        if (!value.isString())
            value = Var(Var::String);
    }
}

Var readProSettingsFile(const std::string& path) {
    Var tree = base::readXmlFile(path, kMaxProSettingsFileSize);
    normalizeProSettings(tree);
    return tree;
}

Var withProLogin(const Var& tree, const Var& values) {
    Var copy = tree;
    if (!copy.isDict())
        copy = Var(Var::Dict);
    Var& pro = copy.member("pro-settings");
    if (!pro.isDict())
        pro = Var(Var::Dict);
    const Var& in = values.get("pro-settings");
    // A missing or non-string value stores "", clearing the old one; other keys under
    // "pro-settings" are kept.
    pro.member("username") = textOf(in.get("username"));
    pro.member("password") = textOf(in.get("password"));
    return copy;
}

Var proSettingsForFile(const Var& tree, const Var& values) {
    const Var& mode = values.get("pro-settings").get("startupMode");
    // The match is exact: "Auto" or a non-string mode still blanks both credentials in the copy.
    if (mode.isString() && mode.string() == "auto")
        return tree;
    Var copy = tree;
    Var& pro = copy.member("pro-settings");
    pro.member("username") = "";
    pro.member("password") = "";
    return copy;
}

// --- the store's pro-settings operations

Var AppSettings::proSettings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proSettings;
}

void AppSettings::setProSettings(const Var& values) {
    Var tree;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tree = m_proSettings;
    }
    tree = withProLogin(tree, values);

    // The lock is held again while storing and writing, so concurrent writes to the file do not
    // interleave.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proSettings = tree;
    // The log lines never carry the user name or the password.
    if (writeProSettings(proSettingsForFile(tree, values)))
        base::logMessage(kTag, "Saved pro app settings");
    else
        base::logMessage(kTag, "Failed to write pro app settings to file");
}

bool AppSettings::writeProSettings(const Var& tree) {
    data::Bytes bytes;
    // The tree is serialized to XML bytes first; a failed write returns false to the caller.
    xml::varToXml(tree, bytes);
    // The file may hold a password: owner only.
    return writeFileAtomically(m_proSettingsPath, bytes, 0600);
}

} // namespace tandem
