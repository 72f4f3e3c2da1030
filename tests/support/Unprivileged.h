#pragma once

// Runs a piece of a test as an unprivileged user, so that a check about
// permissions means the same when the suite runs as root (permission bits do
// not stop root) as when it runs as an ordinary user.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

// The user id the body runs as when the suite runs as root.
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `body` in a forked child and waits for it to end. The body's result is
// the child's exit status (it may also exec a program, whose status then
// counts). With `unprivileged` the child runs as kUnprivilegedId when this
// process is root. With `alarmSeconds` the child is ended by SIGALRM when it
// has not finished by then: a body that hangs then fails instead of hanging
// the suite. Returns the exit status, or -1 when the child could not be
// started or did not exit normally.
inline int runInChild(const std::function<int()>& body, bool unprivileged = false,
                      unsigned alarmSeconds = 0) {
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                ::setuid(kUnprivilegedId) != 0)
                ::_exit(125);
        }
        if (alarmSeconds > 0)
            ::alarm(alarmSeconds);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The status runUnprivileged gives when the unprivileged user cannot reach
// the test's folder (a folder above it, such as a home of mode 0700, is
// closed to that user): the caller skips the test.
inline constexpr int kFolderUnreachable = 124;

// Runs `body`, which works in `folder`, in a forked child as kUnprivilegedId
// when this process is root, as this user otherwise (see runInChild).
inline int runUnprivileged(const std::string& folder, const std::function<int()>& body) {
    return runInChild(
        [&] {
            if (::access(folder.c_str(), R_OK | X_OK) != 0)
                return kFolderUnreachable;
            return body();
        },
        true);
}

// Hands a folder tree made by the test to the unprivileged user when running
// as root, so that a body run by runUnprivileged may change it; does nothing
// otherwise. Returns false when that failed.
inline bool giveToUnprivileged(const std::string& folder) {
    if (::geteuid() != 0)
        return true;
    auto give = [](const std::filesystem::path& path) {
        return ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
    };
    std::error_code error;
    bool ok = give(folder);
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        ok = give(it->path()) && ok;
    return ok && !error;
}

// Runs `body`, which uses test assertions, where permissions stop it. As any
// user but root it runs right here. As root it runs in a forked child that
// first hands `folder` (the test's own tree) to the unprivileged user and then
// becomes that user for good; the child's failed assertions are printed by
// the child and fail the test here. The body must not depend on threads of
// this process (a forked child has only the calling thread).
inline void runWithoutRoot(const std::string& folder, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    ASSERT_TRUE(giveToUnprivileged(folder)) << folder;
    const bool failedBefore = ::testing::Test::HasFailure();
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
            ::setuid(kUnprivilegedId) != 0 || ::setuid(0) == 0)
            ::_exit(2);
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
            ::_exit(kFolderUnreachable);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged part ended by signal";
    if (WEXITSTATUS(status) == kFolderUnreachable)
        GTEST_SKIP() << "the unprivileged user cannot reach " << folder;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (its messages are above)";
}

} // namespace testsupport
