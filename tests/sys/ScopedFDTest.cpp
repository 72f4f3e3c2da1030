// The descriptor owner of the platform layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "sys/ScopedFD.h"

namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A fresh descriptor (close-on-exec, as everything this layer opens).
int openNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(ScopedFD, ClosesWhatItOwnsOnceAndHandsOwnershipOn) {
    int raw = openNull();
    ASSERT_GE(raw, 0);
    {
        sys::ScopedFD first(raw);
        sys::ScopedFD second(std::move(first));
        EXPECT_FALSE(first.isValid());
        EXPECT_EQ(second.get(), raw);
        sys::ScopedFD third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    // Reset closes the old descriptor and keeps the new one; release gives it up.
    int a = openNull();
    int b = openNull();
    sys::ScopedFD owner(a);
    owner.reset(b);
    EXPECT_FALSE(isOpen(a));
    EXPECT_TRUE(isOpen(b));
    const int released = owner.release();
    EXPECT_EQ(released, b);
    EXPECT_FALSE(owner.isValid());
    owner.reset();
    EXPECT_TRUE(isOpen(b));
    ::close(b);

    // An explicit close reports its outcome and leaves nothing to close.
    sys::ScopedFD closing(openNull());
    const int fd = closing.get();
    EXPECT_TRUE(closing.close().ok());
    EXPECT_FALSE(closing.isValid());
    EXPECT_FALSE(isOpen(fd));
    EXPECT_TRUE(closing.close().ok());
}

} // namespace
