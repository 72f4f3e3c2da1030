#pragma once

#include <filesystem>
#include <string>

#include "support/Events.h"
#include "support/StubBundles.h"
#include "support/TempHome.h"

// What the platform layer's tests share; nothing here reaches a layer above
// sys.
namespace systest {

namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
    return testsupport::readText(path);
}

inline void writeFile(const std::string& path, const std::string& contents, unsigned mode = 0644) {
    testsupport::writeText(path, contents, mode);
}

using testsupport::isAlive;
using testsupport::StubBundleTest;
using testsupport::waitForExit;

// A fresh folder with HOME, the XDG variables and TMPDIR pointed into it;
// everything is restored and removed afterwards.
class TempHomeTest : public testsupport::TempHomeTest {
protected:
    TempHomeTest() : testsupport::TempHomeTest("ot-sys") {}

    // Sets an environment variable for this test.
    void setVariable(const std::string& name, const std::string& value) {
        tempHome().set(name, value);
    }
};

} // namespace systest
