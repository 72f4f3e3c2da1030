#pragma once

#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

// Points HOME, the XDG variables and TMPDIR at a fresh temporary folder for
// the length of a test, so that nothing touches the real user's files.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        boost::filesystem::path base = boost::filesystem::temp_directory_path() /
                                       boost::filesystem::unique_path("ot-home-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(base);
        m_root = base.string();
        m_home = m_root + "/home";
        boost::filesystem::create_directories(m_home);
        boost::filesystem::create_directories(m_root + "/tmp");
        save("HOME", m_home);
        save("XDG_CONFIG_HOME", m_home + "/.config");
        save("XDG_DATA_HOME", m_home + "/.local/share");
        save("XDG_CACHE_HOME", m_home + "/.cache");
        save("XDG_STATE_HOME", m_home + "/.local/state");
        save("TMPDIR", m_root + "/tmp");
    }
    void TearDown() override {
        for (auto& [name, value] : m_saved) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_root, ignored);
    }

    const std::string& home() const { return m_home; }
    const std::string& root() const { return m_root; }
    std::string tmp() const { return m_root + "/tmp"; }

    static bool exists(const std::string& path) { return boost::filesystem::exists(path); }
    static bool isDir(const std::string& path) { return boost::filesystem::is_directory(path); }
    static void writeText(const std::string& path, const std::string& text) {
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    static std::string readText(const std::string& path) {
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

private:
    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.push_back({name, {old != nullptr, old ? old : ""}});
        setenv(name.c_str(), value.c_str(), 1);
    }

    std::string m_root;
    std::string m_home;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};
