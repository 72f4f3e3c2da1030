// Plain ASCII text is mapped without ICU; the result must be what ICU's full
// mapping gives for the same characters inside text that goes through ICU.

#include <string>

#include <gtest/gtest.h>

#include "sys/CaseMapping.h"

namespace {

TEST(CaseMapping, AsciiWithoutIcuMapsAsIcuDoes) {
    const std::string umlaut = "\xC3\x84"; // Ä: not ASCII, so the text goes through ICU
    for (int c = 1; c < 0x80; ++c) {
        const std::string ascii(1, static_cast<char>(c));
        sys::Result<std::string> fast = sys::toLowerUtf8(ascii);
        sys::Result<std::string> slow = sys::toLowerUtf8(ascii + umlaut);
        ASSERT_TRUE(fast.ok() && slow.ok()) << c;
        EXPECT_EQ(*fast + "\xC3\xA4", *slow) << "lower " << c;
        fast = sys::toUpperUtf8(ascii);
        slow = sys::toUpperUtf8(ascii + umlaut);
        ASSERT_TRUE(fast.ok() && slow.ok()) << c;
        EXPECT_EQ(*fast + umlaut, *slow) << "upper " << c;
    }
}

} // namespace
