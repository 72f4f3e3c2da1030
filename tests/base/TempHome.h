#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/TempHome.h"

// Points HOME, the XDG variables and TMPDIR at a fresh temporary folder for
// the length of a test, so that nothing touches the real user's files.
class TempHome : public testsupport::TempHomeTest {
protected:
    TempHome() : TempHomeTest("ot-home") {}

    static bool exists(const std::string& path) { return testsupport::exists(path); }
    static bool isDir(const std::string& path) { return testsupport::isDir(path); }
    static void writeText(const std::string& path, const std::string& text) {
        ASSERT_TRUE(testsupport::writeText(path, text)) << path;
    }
    static std::string readText(const std::string& path) { return testsupport::readText(path); }
};
