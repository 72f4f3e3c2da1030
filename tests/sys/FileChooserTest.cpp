// The file chooser's answers: a path, a cancel, and the ways it can fail,
// each told apart by its errno value.
#include <gtest/gtest.h>

#include <cerrno>

#include "SysTestSupport.h"
#include "support/Platform.h"
#include "sys/FileChooser.h"

using namespace systest;

namespace {

class FileChooserTest : public TempHomeTest {
protected:
    // Ends the platform change held in m_platformScope before the base class's own teardown runs.
    void TearDown() override {
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    // A chooser stand-in that runs `body` as a shell script.
    void useChooser(const std::string& body) {
        // Each call rewrites the same script under root(), so a later call replaces the earlier
        // body; mode 0755 lets it be run as a program.
        std::string program = root() + "/chooser.sh";
        writeFile(program, "#!/bin/sh\n" + body + "\n", 0755);
        usePlatformChooser(program);
    }
    void usePlatformChooser(const std::string& program) {
        // The change is made through m_platformScope, which TearDown resets.
        testsupport::changePlatform(
            m_platformScope, [&](sys::PlatformContext& c) { c.fileChooserProgram = program; });
    }

    testsupport::PlatformScope m_platformScope;
};

TEST_F(FileChooserTest, ACancelIsToldApartFromEachFailure) {
    struct Case {
        const char* what;
        std::string body;
        int errorNumber;
    };
    // Exit 1 is a cancel (ECANCELED). Exit 255 and death by a signal are failures (EIO). A
    // successful exit that prints no line, or prints two lines, is a bad answer (EPROTO).
    const std::vector<Case> cases = {
        {"cancelled", "exit 1", ECANCELED},         {"failed", "exit 255", EIO},
        {"crashed", "kill -SEGV $$", EIO},          {"chose nothing", "exit 0", EPROTO},
        {"two lines", "printf 'a\\nb\\n'", EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites chooser.sh, so every run sees only its own body.
        useChooser(c.body);
        sys::Result<std::string> chosen = sys::runFileChooser(sys::FileChooserOptions());
        ASSERT_FALSE(chosen.ok());
        EXPECT_EQ(chosen.status().errorNumber(), c.errorNumber) << chosen.status().message();
    }

    // Nothing is written at this path, so starting the chooser fails with ENOENT rather than one
    // of the exit-code errors above.
    usePlatformChooser(root() + "/no-such-chooser");
    sys::Result<std::string> missing = sys::runFileChooser(sys::FileChooserOptions());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().errorNumber(), ENOENT);

    // A single line containing a space comes back whole, without its trailing newline.
    useChooser("printf '%s\\n' '/home/u/My Folder'");
    sys::Result<std::string> chosen = sys::runFileChooser(sys::FileChooserOptions());
    ASSERT_TRUE(chosen.ok()) << chosen.status().message();
    EXPECT_EQ(*chosen, "/home/u/My Folder");
}

} // namespace
