#pragma once

// Fresh temporary folders, a temporary home (HOME, the XDG folders and TMPDIR
// pointed into one) and small file helpers for tests. Header-only; include as
// "support/TempHome.h".

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace testsupport {

// The whole file, or "" when it cannot be read.
inline std::string readText(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Replaces the file with the text, making its folder first; false when the
// file cannot be written.
inline bool writeText(const std::string& path, const std::string& text) {
    boost::system::error_code ignored;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), ignored);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

// As writeText, then sets the file's permission bits.
inline bool writeText(const std::string& path, const std::string& text, unsigned mode) {
    bool written = writeText(path, text);
    return ::chmod(path.c_str(), mode) == 0 && written;
}

inline bool exists(const std::string& path) {
    boost::system::error_code ignored;
    return boost::filesystem::exists(path, ignored);
}

inline bool isDir(const std::string& path) {
    boost::system::error_code ignored;
    return boost::filesystem::is_directory(path, ignored);
}

// Environment variables changed for a while: each keeps the value it had
// before its first change, and all are restored when this goes.
class EnvironmentChanges {
public:
    EnvironmentChanges() = default;
    EnvironmentChanges(const EnvironmentChanges&) = delete;
    EnvironmentChanges& operator=(const EnvironmentChanges&) = delete;
    ~EnvironmentChanges() { restore(); }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    void restore() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->wasSet)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
        m_saved.clear();
    }

private:
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    void remember(const std::string& name) {
        for (const auto& saved : m_saved) {
            if (saved.name == name)
                return;
        }
        const char* old = std::getenv(name.c_str());
        m_saved.push_back({name, old != nullptr, old ? old : ""});
    }

    std::vector<Saved> m_saved;
};

// A fresh folder PREFIX-XXXXXX (made by mkdtemp, so nobody else's) in
// `parent` (by default the temporary folder), removed with all it holds when
// this goes. path() is its canonical path, or "" when it could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "ot-test", const std::string& parent = "") {
        boost::system::error_code error;
        boost::filesystem::path in =
            parent.empty() ? boost::filesystem::temp_directory_path(error) : parent;
        if (!parent.empty())
            boost::filesystem::create_directories(in, error);
        std::string pattern = (in / (prefix + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            return;
        auto canonical = boost::filesystem::canonical(buffer.data(), error);
        m_path = error ? std::string(buffer.data()) : canonical.string();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        boost::system::error_code ignored;
        if (!m_path.empty())
            boost::filesystem::remove_all(m_path, ignored);
    }

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A fresh folder ROOT with ROOT/home standing in for the user's home and
// ROOT/tmp for the temporary folder: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME, XDG_CONFIG_DIRS and TMPDIR point into it and
// XDG_DOCUMENTS_DIR is unset, in this process and the children it starts.
// Variables changed through set()/unset() are restored with those, and the
// folder is removed, when this goes. Throws when no folder can be made.
class TempHome {
public:
    explicit TempHome(const std::string& prefix = "ot-home", const std::string& parent = "")
        : m_folder(prefix, parent) {
        if (m_folder.path().empty())
            throw std::runtime_error("cannot make a temporary folder for " + prefix);
        m_home = m_folder / "home";
        boost::system::error_code ignored;
        boost::filesystem::create_directories(m_home, ignored);
        boost::filesystem::create_directories(tmp(), ignored);
        set("HOME", m_home);
        set("XDG_CONFIG_HOME", m_home + "/.config");
        set("XDG_DATA_HOME", m_home + "/.local/share");
        set("XDG_CACHE_HOME", m_home + "/.cache");
        set("XDG_STATE_HOME", m_home + "/.local/state");
        // System-wide folders too, so that entries installed on this machine
        // (an autostart entry in /etc/xdg, say) never reach a test.
        set("XDG_CONFIG_DIRS", m_folder / "etc/xdg");
        set("TMPDIR", tmp());
        unset("XDG_DOCUMENTS_DIR");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    // The environment is restored before the folder is removed.
    ~TempHome() { m_environment.restore(); }

    const std::string& root() const { return m_folder.path(); }
    const std::string& home() const { return m_home; }
    std::string tmp() const { return m_folder / "tmp"; }

    // Sets or unsets a variable for as long as this lives.
    void set(const std::string& name, const std::string& value) { m_environment.set(name, value); }
    void unset(const std::string& name) { m_environment.unset(name); }

private:
    TempFolder m_folder;
    std::string m_home;
    EnvironmentChanges m_environment;
};

// A test fixture with a TempHome from SetUp to TearDown.
class TempHomeTest : public ::testing::Test {
protected:
    explicit TempHomeTest(std::string prefix = "ot-home", std::string parent = "")
        : m_prefix(std::move(prefix)), m_parent(std::move(parent)) {}

    void SetUp() override {
        m_temp.emplace(m_prefix, m_parent);
        ASSERT_FALSE(m_temp->root().empty()) << "no temporary folder";
    }
    void TearDown() override { m_temp.reset(); }

    // Empty outside SetUp..TearDown or when SetUp failed.
    const std::string& root() const { return m_temp ? m_temp->root() : none(); }
    const std::string& home() const { return m_temp ? m_temp->home() : none(); }
    std::string tmp() const { return m_temp ? m_temp->tmp() : std::string(); }
    // The home itself; only between SetUp and TearDown.
    TempHome& tempHome() { return m_temp.value(); }

private:
    static const std::string& none() {
        static const std::string empty;
        return empty;
    }

    std::string m_prefix;
    std::string m_parent;
    std::optional<TempHome> m_temp;
};

} // namespace testsupport
