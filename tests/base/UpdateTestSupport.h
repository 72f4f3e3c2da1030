#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Logging.h"
#include "support/LogCapture.h"
#include "support/StubBundles.h"

namespace updatetest {

namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
    return testsupport::readText(path);
}

inline void writeFile(const std::string& path, const std::string& contents) {
    testsupport::writeText(path, contents);
}

// Collects the lines logged through base::logMessage, as "tag: text".
using LogCapture = testsupport::LogCapture;

using testsupport::isAlive;
using testsupport::waitForExit;

// The stub-bundle home of testsupport::StubBundleTest, with the lines logged
// while the test runs.
class UpdateTestBase : public testsupport::StubBundleTest {
protected:
    void SetUp() override {
        StubBundleTest::SetUp();
        m_log = LogCapture::linesOnly();
    }

    void TearDown() override {
        base::setGlobalLogReceiver(nullptr);
        StubBundleTest::TearDown();
    }

    std::vector<std::string> logLines() const { return m_log->joinedLines(); }

    std::shared_ptr<LogCapture> m_log;
};

} // namespace updatetest
