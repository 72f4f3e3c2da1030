/*
 * Runs an external file chooser as a child process and turns what it prints and how it exits into
 * a path or a failure. The arguments come from the options; the child's standard output is a pipe,
 * and its other standard streams are /dev/null. The output is read to its end before the child is
 * reaped, then the exit status tells a choice from a cancel or an error.
 */
#include "sys/FileChooser.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sys/PlatformContext.h"
#include "sys/Process.h"
#include "sys/ScopedFD.h"

extern char** environ;

namespace sys {
namespace {

// Reading goes on past this cap, so the child never blocks on a full pipe, but the text stops
// growing; output this long is refused below.
constexpr size_t kMaxOutput = 64 * 1024;

std::vector<std::string> chooserArguments(const FileChooserOptions& options) {
    std::vector<std::string> arguments = {"--file-selection"};
    switch (options.mode) {
    case FileChooserMode::ChooseFolder:
        arguments.push_back("--directory");
        break;
    case FileChooserMode::SaveFile:
        arguments.push_back("--save");
        arguments.push_back("--confirm-overwrite");
        break;
    case FileChooserMode::OpenFile:
        break;
    }
    // For example, extension "pdf" adds --file-filter=*.pdf and then --file-filter=*.
    if (!options.extension.empty() && options.mode != FileChooserMode::ChooseFolder) {
        arguments.push_back("--file-filter=*." + options.extension);
        arguments.push_back("--file-filter=*");
    }
    return arguments;
}

} // namespace

Result<std::string> runFileChooser(const FileChooserOptions& options) {
    std::string program = platformContext()->fileChooserProgram;
    if (program.empty())
        program = findProgramInPath("zenity");
    if (program.empty())
        return Status::failure("no file chooser: zenity is not installed", ENOENT);

    std::vector<std::string> storage = chooserArguments(options);
    // The program path is argv[0]; argv points into storage, which must live until the spawn.
    storage.insert(storage.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Status::fromErrno("file chooser: pipe");
    // [0] reads what the chooser prints; [1] becomes its standard output.
    ScopedFD output[2] = {ScopedFD(ends[0]), ScopedFD(ends[1])};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1].get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed at once, so read sees end of file when the
    // child exits; kept open, the loop below would never end.
    output[1].reset();
    if (spawned != 0)
        return Status::fromErrno("file chooser " + program, spawned);

    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(output[0].get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        if (text.size() < kMaxOutput)
            text.append(buffer, static_cast<size_t>(count));
    }
    output[0].reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // zenity's answers: 0 a choice, 1 cancelled (or the window closed).
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
        return Status::failure("file chooser cancelled", ECANCELED);
    if (WIFSIGNALED(status))
        return Status::failure("file chooser " + program + " ended by signal " +
                                   std::to_string(WTERMSIG(status)),
                               EIO);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Status::failure("file chooser " + program + " failed with status " +
                                   std::to_string(WEXITSTATUS(status)),
                               EIO);
    // "/tmp/a.txt\n" becomes "/tmp/a.txt"; output with a newline left inside holds more than one
    // line and is refused.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.size() >= kMaxOutput || text.find('\n') != std::string::npos)
        return Status::failure("file chooser " + program + " printed no single path", EPROTO);
    return text;
}

} // namespace sys
