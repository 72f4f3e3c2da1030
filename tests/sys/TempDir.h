#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/TempHome.h"

// A fresh temporary folder per test.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.emplace("ot-files");
        ASSERT_FALSE(m_folder->path().empty()) << "no temporary folder";
        m_dir = m_folder->path();
    }
    void TearDown() override { m_folder.reset(); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    static bool exists(const std::string& p) { return testsupport::exists(p); }
    static void writeText(const std::string& p, const std::string& text) {
        ASSERT_TRUE(testsupport::writeText(p, text)) << p;
    }
    static std::string readText(const std::string& p) { return testsupport::readText(p); }

    std::string m_dir;

private:
    std::optional<testsupport::TempFolder> m_folder;
};
