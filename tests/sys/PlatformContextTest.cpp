/*
 * Checks that the platform context by default comes from the system, and that
 * ScopedPlatformContext objects nest. Each scope installs a new context while it lives and puts
 * back the one before it when destroyed. A context already taken by a caller keeps its values
 * while the scopes change.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/Platform.h"
#include "sys/Bundle.h"
#include "sys/PlatformContext.h"
#include "sys/UsbRegistry.h"

namespace {

TEST(PlatformContext, ScopesNestAndRestoreWhatWasBefore) {
    // Taken before any scope, so the restore can be checked by identity at the end.
    const auto system = sys::platformContext();
    EXPECT_EQ(system->usbRegistryRoot, sys::PlatformContext::fromSystem().usbRegistryRoot);
    EXPECT_EQ(sys::usbRegistryRoot(), "/sys/bus/usb/devices");
    EXPECT_TRUE(system->useSystemTrustStore);
    EXPECT_TRUE(system->runningApplicationRoots.empty());
    const std::string realBundle = sys::mainBundlePath();
    {
        sys::ScopedPlatformContext outer(testsupport::contextWith([](sys::PlatformContext& c) {
            c.usbRegistryRoot = "/fake/usb";
            c.mainBundlePath = "/fake/A.app";
        }));
        const auto seen = sys::platformContext();
        {
            // Built from the context in force, so the outer change stays.
            sys::ScopedPlatformContext inner(testsupport::contextWithBundle("/fake/B.app"));
            EXPECT_EQ(sys::mainBundlePath(), "/fake/B.app");
            EXPECT_EQ(sys::usbRegistryRoot(), "/fake/usb");
        }
        EXPECT_EQ(sys::mainBundlePath(), "/fake/A.app");
        // What a caller took stays as it was while others change.
        EXPECT_EQ(seen->mainBundlePath, "/fake/A.app");
    }
    EXPECT_EQ(sys::usbRegistryRoot(), "/sys/bus/usb/devices");
    EXPECT_EQ(sys::mainBundlePath(), realBundle);
    // Leaving both scopes restores the very same context object, not just an equal one.
    EXPECT_EQ(sys::platformContext(), system);
}

} // namespace
