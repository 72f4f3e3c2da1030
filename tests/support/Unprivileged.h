#pragma once

// Runs a part of a test as a user that file permissions apply to, also where
// the tests run as root. Header-only; include as "support/Unprivileged.h".

#include <cerrno>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace testsupport {

// The user and group "nobody" of Debian.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// Runs `body` where permissions stop it. As any user but root it runs right
// here. As root it runs in a forked child that first hands `folder` (the
// test's own tree) to the unprivileged user and then becomes that user for
// good; the child's failed assertions are printed by the child and fail the
// test here. The body must not depend on threads of this process (a forked
// child has only the calling thread).
inline void runWithoutRoot(const std::string& folder, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    boost::system::error_code error;
    ASSERT_EQ(::lchown(folder.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0) << folder;
    for (boost::filesystem::recursive_directory_iterator it(folder, error), end;
         !error && it != end; it.increment(error)) {
        ASSERT_EQ(::lchown(it->path().c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0)
            << it->path();
    }
    ASSERT_FALSE(error) << error.message();

    const bool failedBefore = ::testing::Test::HasFailure();
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
            ::setuid(kUnprivilegedUser) != 0 || ::setuid(0) == 0)
            ::_exit(2);
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
            ::_exit(3); // a folder above the test's tree is closed to the user
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged part ended by signal";
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "the unprivileged user cannot reach " << folder;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (its messages are above)";
}

} // namespace testsupport
