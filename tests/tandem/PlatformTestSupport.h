#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/Events.h"
#include "support/LogCapture.h"
#include "support/Platform.h"
#include "support/TempHome.h"

#include "base/Logging.h"

namespace platformtest {

namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
    return testsupport::readText(path);
}

inline void writeFile(const std::string& path, const std::string& contents, unsigned mode = 0644) {
    testsupport::writeText(path, contents, mode);
}

// Keeps every line logged through base::logMessage while it lives.
using testsupport::LogCapture;

// A fresh folder with HOME, the XDG variables and TMPDIR pointed into it;
// everything is restored and removed afterwards.
class TempHomeTest : public testsupport::TempHomeTest {
protected:
    TempHomeTest() : testsupport::TempHomeTest("ot-platform") {}

    void TearDown() override {
        base::setGlobalLogReceiver(nullptr);
        testsupport::TempHomeTest::TearDown();
    }

    // Sets (or, with nullptr, unsets) an environment variable for this test.
    void setVariable(const std::string& name, const char* value) {
        if (value)
            tempHome().set(name, value);
        else
            tempHome().unset(name);
    }
    void setVariable(const std::string& name, const std::string& value) {
        setVariable(name, value.c_str());
    }
};

// An application bundle NAME.app with an Info.plist and a shell-script
// executable. Each start of the script first writes its pid to
// Contents/started, so that a test waits for the start on that change.
inline void makeBundle(const std::string& bundlePath, const std::string& bundleId,
                       const std::string& script) {
    std::string name = fs::path(bundlePath).stem().string();
    writeFile(bundlePath + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                  bundleId + "</string>\n\t<key>CFBundleExecutable</key>\n\t<string>" + name +
                  "</string>\n</dict>\n</plist>\n");
    writeFile(bundlePath + "/Contents/MacOS/" + name,
              "#!/bin/sh\necho $$ >> '" + bundlePath + "/Contents/started'\n" + script + "\n",
              0755);
}

// A script that runs until it is killed.
inline const char* const kIdleScript = "while :; do sleep 1; done";

using testsupport::isAlive;
using testsupport::waitForExit;
using testsupport::waitForFiles;

} // namespace platformtest
