#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "sys/SystemRandom.h"

namespace {

TEST(SystemRandom, FillsTheWholeBufferBeyondOneKernelRead) {
    // The kernel hands out at most 32 MiB - 1 per call: the rest of a larger
    // buffer comes from further calls, not left as it was.
    std::vector<unsigned char> buffer((40u << 20), 0);
    ASSERT_TRUE(sys::fillWithSystemRandom(buffer.data(), buffer.size()).ok());
    auto tail = buffer.end() - 4096;
    EXPECT_FALSE(std::all_of(tail, buffer.end(), [](unsigned char byte) { return byte == 0; }));

    unsigned char first[16] = {};
    unsigned char second[16] = {};
    ASSERT_TRUE(sys::fillWithSystemRandom(first, sizeof first).ok());
    ASSERT_TRUE(sys::fillWithSystemRandom(second, sizeof second).ok());
    EXPECT_FALSE(std::equal(std::begin(first), std::end(first), std::begin(second)));
}

} // namespace
