#include <sys/utsname.h>

#include "PlatformTestSupport.h"
#include "sys/SystemInfo.h"
#include "tandem/PlatformOSX.h"
#include "tandem/SystemInfo.h"

using namespace platformtest;

namespace {

class SystemInfoTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        m_fake = root() + "/fakeroot";
        fs::create_directories(m_fake);
        testsupport::changePlatform(m_platformScope,
                                    [&](sys::PlatformContext& c) { c.systemInfoRoot = m_fake; });
        m_platform = std::make_unique<PlatformOSX>();
    }
    void TearDown() override {
        m_platform.reset();
        m_platformScope.reset();
        TempHomeTest::TearDown();
    }
    // A hot-plug memory tree of `blocks` online blocks of 128 MiB, plus one
    // offline block that must not count.
    void writeMemoryBlocks(int blocks) {
        std::string folder = m_fake + "/sys/devices/system/memory";
        writeFile(folder + "/block_size_bytes", "8000000\n");
        for (int i = 0; i <= blocks; ++i)
            writeFile(folder + "/memory" + std::to_string(i) + "/online",
                      i < blocks ? "1\n" : "0\n");
        writeFile(folder + "/auto_online_blocks", "online\n");
    }
    static std::string kernelRelease() {
        struct utsname names;
        ::uname(&names);
        return names.release;
    }

    std::string m_fake;
    testsupport::PlatformScope m_platformScope;
    std::unique_ptr<PlatformOSX> m_platform;
};

TEST_F(SystemInfoTest, DescribesTheSystemFromItsFiles) {
    writeFile(m_fake + "/proc/cpuinfo", "processor\t: 0\nvendor_id\t: Fake\n"
                                        "model name\t: Fake CPU Model 9 @ 3.00GHz\n\n"
                                        "processor\t: 1\nmodel name\t: Other\n");
    writeFile(m_fake + "/etc/os-release", "NAME=\"Fake OS\"\n# comment\n"
                                          "PRETTY_NAME=\"Fake OS 10.15 \\\"Cat\\\"\"\n"
                                          "VERSION_ID='10.15.7'\n");
    writeMemoryBlocks(64);

    EXPECT_EQ(m_platform->cpuName(), "Fake CPU Model 9 @ 3.00GHz");
    EXPECT_EQ(m_platform->osDescription(),
              "OSX Fake OS 10.15 \"Cat\" (kernel " + kernelRelease() + ")");
    EXPECT_EQ(m_platform->osVersion(), "10.15.7");
    EXPECT_EQ(m_platform->memorySize(), "8 GB");
}

TEST_F(SystemInfoTest, FallsBackWhenTheFilesSayNothing) {
    auto log = LogCapture::linesOnly();
    EXPECT_EQ(m_platform->cpuName(), "unknown");
    EXPECT_EQ(log->joinedLines(),
              (std::vector<std::string>{"SYSTEMINFO: sysctlbyname failed for CPU brand string"}));

    // No os-release: the description is the kernel's and the version its
    // release numbers.
    EXPECT_EQ(m_platform->osDescription(), "OSX Linux (kernel " + kernelRelease() + ")");
    sys::Result<sys::SystemVersion> read = sys::kernelVersion();
    ASSERT_TRUE(read.ok());
    const sys::SystemVersion& kernel = *read;
    EXPECT_EQ(m_platform->osVersion(), std::to_string(kernel.major) + "." +
                                           std::to_string(kernel.minor) + "." +
                                           std::to_string(kernel.patch));
    // No memory tree: the total that sysinfo reports.
    EXPECT_NE(m_platform->memorySize(), "-");

    // A distribution that names only a major version.
    writeFile(m_fake + "/usr/lib/os-release", "NAME=Debian GNU/Linux\nVERSION=\"12 (bookworm)\"\n"
                                              "VERSION_ID=\"12\"\n");
    EXPECT_EQ(m_platform->osVersion(), "12.0.0");
    EXPECT_EQ(m_platform->osDescription(),
              "OSX Debian GNU/Linux 12 (bookworm) (kernel " + kernelRelease() + ")");
}

TEST_F(SystemInfoTest, ProcessorNamesOfOtherArchitectures) {
    writeFile(m_fake + "/proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\n\n"
                                        "Hardware\t: Fake Board Rev 2\n");
    EXPECT_EQ(m_platform->cpuName(), "Fake Board Rev 2");
}

TEST_F(SystemInfoTest, MemoryIsRoundedToWholeGigabytes) {
    const uint64_t GiB = 1ull << 30;
    const std::pair<uint64_t, const char*> cases[] = {
        {8 * GiB, "8 GB"},
        {16 * GiB, "16 GB"},
        {GiB - 0x80400, "1 GB"},
        {GiB - 0x80401, "0 GB"},
        {0, "-"},
        {GiB + GiB / 2, "1 GB"},
        {2 * GiB - 0x80400, "2 GB"},
        {1ull << 40, "1024 GB"},
    };
    for (auto [bytes, text] : cases)
        EXPECT_EQ(tandem::memorySizeText(bytes), text) << bytes;
}

} // namespace
