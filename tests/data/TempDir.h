/*
 * Gives each test its own new folder under the system temporary directory, removes it with all its
 * contents afterwards, and offers helpers to build paths inside it and to write or read whole
 * files as raw bytes.
 */
#pragma once

#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

// A fresh temporary folder per test.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        auto base = boost::filesystem::temp_directory_path() /
                    boost::filesystem::unique_path("ot-data-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(base);
        m_dir = base.string();
    }
    void TearDown() override {
        boost::system::error_code ignored;
        // The error_code overload keeps teardown from throwing when removal fails.
        boost::filesystem::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    static bool exists(const std::string& p) { return boost::filesystem::exists(p); }
    static void writeText(const std::string& p, const std::string& text) {
        FILE* f = std::fopen(p.c_str(), "wb");
        // ASSERT in a void helper only returns from the helper; the calling test goes on but is
        // marked failed.
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    static std::string readText(const std::string& p) {
        std::string text;
        FILE* f = std::fopen(p.c_str(), "rb");
        // A file that cannot be opened reads as empty text.
        if (!f)
            return text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
        return text;
    }

    std::string m_dir;
};
