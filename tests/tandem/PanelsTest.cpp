/*
 * Tests the permission, privacy-pane, folder-chooser and file-dialog paths of PlatformOSX and the
 * tandem panel helpers, checking both return values and the messages posted to a MessageReceiver.
 * Each PanelsTest limits running-application lookups to the temporary root and can point the file
 * chooser program at a shell script that writes its arguments to chooser.args before running a
 * given body. Receiver collects the posted messages under a mutex, and tests read them back as one
 * copy after their calls. The last test runs the application loop in a forked child and checks,
 * through files the child writes, which thread the posted work ran on.
 */
#include "tandem/Panels.h"
#include <sys/wait.h>

#include "PlatformTestSupport.h"
#include "sys/Application.h"
#include "sys/FileChooser.h"
#include "sys/Workspace.h"
#include "tandem/PlatformOSX.h"

using data::Var;

using namespace platformtest;

namespace {

// Collects each (requestId, message) pair in arrival order; the mutex guards the vector so receive
// and messages can run on different threads.
class Receiver : public tandem::MessageReceiver {
public:
    void receive(uint32_t requestId, const Var& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.emplace_back(requestId, message);
    }
    // Returns a copy taken under the lock, so the test can index it while later receives keep
    // appending.
    std::vector<std::pair<uint32_t, Var>> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<uint32_t, Var>> m_messages;
};

class PanelsTest : public TempHomeTest {
protected:
    // Changes the context before building PlatformOSX, so running-application lookups only see
    // bundles under root().
    void SetUp() override {
        TempHomeTest::SetUp();
        testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.runningApplicationRoots = {root()};
        });
        m_platform = std::make_unique<PlatformOSX>();
        m_receiver = std::make_shared<Receiver>();
    }
    // Destroys the platform first, then the scope that restores the context, and only then removes
    // the temporary home.
    void TearDown() override {
        m_platform.reset();
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    // A chooser stand-in that records its arguments (one per line) and then
    // runs `body`.
    std::string fakeChooser(const std::string& body) {
        std::string program = root() + "/chooser.sh";
        // The script overwrites chooser.args on each run with one argument per line, then runs
        // body; mode 0755 makes it executable.
        writeFile(program,
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + root() +
                      "/chooser.args'\n" + body + "\n",
                  0755);
        // Every later chooser call in the test runs this script until the context is changed
        // again.
        testsupport::changePlatform(
            m_platformScope, [&](sys::PlatformContext& c) { c.fileChooserProgram = program; });
        return program;
    }
    std::string chooserArguments() { return readFile(root() + "/chooser.args"); }

    std::unique_ptr<PlatformOSX> m_platform;
    std::shared_ptr<Receiver> m_receiver;
    testsupport::PlatformScope m_platformScope;
};

// Builds the expected answer for a permission check; a nullptr mode gives a message without
// permissionsMode.
Var permission(bool has, const char* mode) {
    return tandem::permissionMessage(has, mode);
}

// Each row pairs the two probe results with the expected mode: photosClosed whenever photos is
// gone; otherwise missingSystem if systemEvents is denied or is gone while photos is denied;
// missingPhotos when systemEvents is permitted and photos denied; ok when photos is permitted and
// systemEvents is not denied.
TEST_F(PanelsTest, AutomationModeFromTheTwoAnswers) {
    const int32_t ok = tandem::kAutomationPermitted;
    const int32_t gone = tandem::kAutomationProcessNotFound;
    const int32_t denied = -1743;
    const struct {
        int32_t systemEvents, photos;
        const char* mode;
    } cases[] = {
        {ok, ok, "ok"},
        {gone, ok, "ok"},
        {denied, ok, "missingSystem"},
        {ok, gone, "photosClosed"},
        {denied, gone, "photosClosed"},
        {ok, denied, "missingPhotos"},
        {gone, denied, "missingSystem"},
        {denied, denied, "missingSystem"},
    };
    // The streamed pair names the failing row when an expectation fails.
    for (const auto& c : cases)
        EXPECT_EQ(tandem::automationPermissionsMode(c.systemEvents, c.photos), c.mode)
            << c.systemEvents << " " << c.photos;
}

// Kind 0 is the automation check: with no Photos bundle running it answers false with
// photosClosed; once a bundle with that identifier runs, it answers true with ok.
TEST_F(PanelsTest, AutomationCheckFollowsTheRunningTargets) {
    // Nothing to automate is running: Photos is closed.
    EXPECT_FALSE(m_platform->checkPermissions(0, true, "", m_receiver, 11));
    // A running Photos is permitted: there is nothing here that refuses.
    std::string photos = root() + "/Applications/Photos.app";
    // The idle script keeps the process alive until the SIGKILL below.
    makeBundle(photos, "com.apple.Photos", kIdleScript);
    pid_t pid = sys::openApplication(photos, {}, false).valueOr(0);
    ASSERT_GT(pid, 0);
    // Waits until the running-application lookup sees the new process, so the second check does
    // not race the start.
    ASSERT_TRUE(waitForFiles(photos + "/Contents",
                             [] { return !sys::runningApplications("com.apple.Photos").empty(); }));
    EXPECT_TRUE(m_platform->checkPermissions(0, false, "", m_receiver, 12));
    ::kill(pid, SIGKILL);

    // Each call with a receiver posts one message tagged with its request id, in call order.
    std::vector<std::pair<uint32_t, Var>> messages = m_receiver->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, 11u);
    EXPECT_EQ(messages[0].second, permission(false, "photosClosed"));
    EXPECT_EQ(messages[1].first, 12u);
    EXPECT_EQ(messages[1].second, permission(true, "ok"));
    EXPECT_EQ(messages[1].second.get("type").string(), "checkPermissions");
    EXPECT_EQ(messages[1].second.get("resultCode").integer(), 0);
}

// Kind 1 probes the given folder: an existing folder answers true and is left empty afterwards,
// and a missing folder answers false.
TEST_F(PanelsTest, FullDiskAccessProbesTheFolder) {
    std::string folder = root() + "/probe";
    fs::create_directories(folder);
    EXPECT_TRUE(m_platform->checkPermissions(1, false, folder, m_receiver, 1));
    EXPECT_TRUE(fs::is_empty(folder)); // the probe is gone again
    EXPECT_FALSE(m_platform->checkPermissions(1, false, root() + "/missing", m_receiver, 2));
    // With an empty folder and a null receiver the call returns false and posts nothing, so four
    // calls leave three messages.
    EXPECT_FALSE(m_platform->checkPermissions(1, false, "", nullptr, 3));
    // Another kind: the answer is "ok".
    EXPECT_TRUE(m_platform->checkPermissions(7, false, "", m_receiver, 4));

    std::vector<std::pair<uint32_t, Var>> messages = m_receiver->messages();
    ASSERT_EQ(messages.size(), 3u);
    // Full-disk answers carry no permissionsMode, unlike the automation answers.
    EXPECT_EQ(messages[0].second, permission(true, nullptr));
    EXPECT_FALSE(messages[0].second.get("checkPermissions").has("permissionsMode"));
    EXPECT_EQ(messages[1].second, permission(false, nullptr));
    EXPECT_EQ(messages[2].first, 4u);
    EXPECT_EQ(messages[2].second, permission(true, "ok"));
}

// Every listed kind, -1 included, is expected to open a settings pane; launchPhotos succeeds for 0
// and fails for 1.
TEST_F(PanelsTest, PrivacyPanesAndPhotos) {
    for (int32_t kind : {0, 1, 2, -1})
        EXPECT_TRUE(m_platform->openPrivacySettings(kind)) << kind;
    EXPECT_TRUE(m_platform->launchPhotos(0));
    EXPECT_FALSE(m_platform->launchPhotos(1));
}

TEST_F(PanelsTest, ChooseFolderRunsTheChooserWithoutAShell) {
    // The name holds a semicolon and $(...): had the chooser's command or output gone through a
    // shell, the touch would have created pwned, so its absence shows the output was taken as
    // plain text.
    std::string chosen = root() + "/My Folder; $(touch " + root() + "/pwned)";
    fakeChooser("printf '%s\\n' '" + chosen + "'");
    std::string path = "old";
    // On success the path is replaced by the printed line without its trailing newline.
    EXPECT_TRUE(m_platform->chooseFolder(path));
    EXPECT_EQ(path, chosen);
    EXPECT_EQ(chooserArguments(), "--file-selection\n--directory\n");
    EXPECT_FALSE(fs::exists(root() + "/pwned"));

    // A cancel is the user's answer and goes unlogged; a chooser that is
    // missing or fails is logged.
    auto log = LogCapture::linesOnly();
    // Exit status 1 counts as a cancel: false, path cleared to "", and no log line.
    fakeChooser("exit 1"); // cancelled
    EXPECT_FALSE(m_platform->chooseFolder(path));
    EXPECT_EQ(path, "");
    EXPECT_TRUE(log->lines().empty());

    // A missing program and one killed by a signal both return false and log one line each; the
    // first line also names the missing program.
    testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
        c.fileChooserProgram = root() + "/no-such-chooser";
    }); // not installed
    path = "old";
    EXPECT_FALSE(m_platform->chooseFolder(path));
    EXPECT_EQ(path, "");
    fakeChooser("kill -SEGV $$"); // crashed
    EXPECT_FALSE(m_platform->chooseFolder(path));
    std::vector<std::string> lines = log->texts("ot");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("File chooser failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("no-such-chooser"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("File chooser failed: ", 0), 0u) << lines[1];
}

// A save dialog passes --save and --confirm-overwrite before the filters, an open dialog omits
// them, and both offer *.otb and then *.
TEST_F(PanelsTest, FileDialogAnswers) {
    std::string chosen = root() + "/backup ä.otb";
    fakeChooser("printf '%s\\n' '" + chosen + "'");
    tandem::FileDialogRequest request;
    request.requestId = 5;
    request.save = true;
    request.returnToState = "settings";
    request.receiver = m_receiver;
    // Runs the chooser and posts the answer to request.receiver under request.requestId.
    tandem::runFileDialog(request);
    EXPECT_EQ(
        chooserArguments(),
        "--file-selection\n--save\n--confirm-overwrite\n--file-filter=*.otb\n--file-filter=*\n");

    // The cancelled open answers hasFilePath false but still carries returnToState.
    fakeChooser("exit 1");
    request.requestId = 6;
    request.save = false;
    tandem::runFileDialog(request);
    EXPECT_EQ(chooserArguments(), "--file-selection\n--file-filter=*.otb\n--file-filter=*\n");

    std::vector<std::pair<uint32_t, Var>> messages = m_receiver->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, 5u);
    EXPECT_TRUE(messages[0].second.get("hasFilePath").boolean());
    // The chosen path is sent as hex of its bytes, so the non-ASCII letter travels as raw UTF-8
    // bytes.
    EXPECT_EQ(messages[0].second.get("pathBytes").string(), tandem::hexBytes(chosen));
    EXPECT_EQ(messages[1].first, 6u);
    EXPECT_FALSE(messages[1].second.get("hasFilePath").boolean());
    EXPECT_EQ(messages[1].second.get("returnToState").string(), "settings");

    // The dialog slot itself only queues the work and answers at once.
    EXPECT_TRUE(m_platform->showFileDialog(request));
}

// Each byte becomes two lowercase hex digits, so the seven bytes of the first path give fourteen
// characters and an empty input gives an empty string.
TEST_F(PanelsTest, PathsAreWrittenAsLowerCaseHex) {
    EXPECT_EQ(tandem::hexBytes("/tmp/\xc3\xa4"), "2f746d702fc3a4");
    EXPECT_EQ(tandem::hexBytes(""), "");
    std::string folder = root() + "/chosen";
    fs::create_directories(folder);
    // hasDirPath is true only for an existing folder; a missing one answers false but still
    // carries returnToState.
    Var chosen = tandem::folderChoiceMessage(folder, "state");
    EXPECT_TRUE(chosen.get("hasDirPath").boolean());
    EXPECT_EQ(chosen.get("pathBytes").string(), tandem::hexBytes(folder));
    Var missing = tandem::folderChoiceMessage(folder + "/gone", "state");
    EXPECT_FALSE(missing.get("hasDirPath").boolean());
    EXPECT_EQ(missing.get("returnToState").string(), "state");
}

} // namespace

namespace {

// Runs the application loop in a child process: the delegate hands work to
// the main thread through the platform slots and records what happened.
class LoopDelegate : public sys::ApplicationDelegate {
public:
    LoopDelegate(const std::string& folder) : m_folder(folder) {}
    // The worker thread is joined inside the launch callback, so the main thread is blocked while
    // both runOnMainThread posts and showFileDialog are made; the posted work can only run once
    // this returns to the loop.
    void applicationDidFinishLaunching() override {
        m_platform = std::make_unique<PlatformOSX>();
        auto receiver = std::make_shared<FileReceiver>(m_folder);
        tandem::FileDialogRequest request;
        request.requestId = 42;
        request.returnToState = "back";
        request.receiver = receiver;
        // Posted from another thread: runs later, on the main thread.
        std::thread([this, request] {
            m_platform->runOnMainThread(
                [this] { writeFile(m_folder + "/task", sys::isMainThread() ? "main" : "other"); });
            // Returns at once; the dialog's answer arrives later through FileReceiver.
            bool answered = m_platform->showFileDialog(request);
            // Posted after the task and the dialog, and the test expects both the task file and
            // the answer to be written before the loop ends.
            m_platform->runOnMainThread([] { sys::requestTerminate(); });
            writeFile(m_folder + "/dialog-returned", answered ? "true" : "false");
        }).join();
    }

private:
    // Writes the request id, the thread it ran on and pathBytes to the answer file, which the
    // parent reads after the child exits.
    class FileReceiver : public tandem::MessageReceiver {
    public:
        explicit FileReceiver(std::string folder) : m_folder(std::move(folder)) {}
        void receive(uint32_t requestId, const Var& message) override {
            writeFile(m_folder + "/answer", std::to_string(requestId) + " " +
                                                (sys::isMainThread() ? "main " : "other ") +
                                                message.get("pathBytes").string());
        }

    private:
        std::string m_folder;
    };

    std::string m_folder;
    std::unique_ptr<PlatformOSX> m_platform;
};

// The loop runs in a forked child. The platform object of the other tests
// starts its cache's lock-test thread, and a child forked while a thread holds
// a lock (the allocator's, say) can deadlock; so no platform object exists in
// this test's parent process.
class PanelsLoopTest : public PanelsTest {
protected:
    // Calls TempHomeTest::SetUp directly instead of PanelsTest::SetUp, so no PlatformOSX exists in
    // the parent before the fork.
    void SetUp() override {
        TempHomeTest::SetUp();
        testsupport::changePlatform(m_platformScope, [&](sys::PlatformContext& c) {
            c.runningApplicationRoots = {root()};
        });
    }
};

TEST_F(PanelsLoopTest, MainThreadSlotsRunOnTheApplicationLoop) {
    std::string chosen = root() + "/file.otb";
    // Set before the fork, so the child starts with this chooser in its copy of the context.
    fakeChooser("printf '%s\\n' '" + chosen + "'");
    pid_t child = ::fork();
    if (child == 0) {
        LoopDelegate delegate(root());
        char name[] = "loop";
        char* argv[] = {name, nullptr};
        // If applicationMain returns, the child exits with 3, which the status check reports as a
        // failure.
        sys::applicationMain(1, argv, delegate);
        ::_exit(3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The file checks run only after waitpid, so every write in the child has finished.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(root() + "/task"), "main");
    EXPECT_EQ(readFile(root() + "/dialog-returned"), "true");
    EXPECT_EQ(readFile(root() + "/answer"), "42 main " + tandem::hexBytes(chosen));
}

} // namespace
