#pragma once

// Platform contexts for tests: the roots and endpoints in force with the
// changes a test needs, put in force for the test's lifetime. Header-only;
// include as "support/Platform.h".

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "sys/PlatformContext.h"

namespace testsupport {

// The context in force as changed by `change`; starting from the one in force
// lets a helper's scope nest inside a fixture's.
inline sys::PlatformContext contextWith(const std::function<void(sys::PlatformContext&)>& change) {
    sys::PlatformContext context = *sys::platformContext();
    change(context);
    return context;
}

// The context in force with another main bundle.
inline sys::PlatformContext contextWithBundle(const std::string& bundlePath) {
    return contextWith([&](sys::PlatformContext& context) { context.mainBundlePath = bundlePath; });
}

// A fixture member that a test's SetUp fills and its TearDown empties (or
// that empties itself with the fixture), restoring the context before it.
using PlatformScope = std::optional<sys::ScopedPlatformContext>;

// Puts the context in force as changed by `change` into the scope, in place
// of what the scope held before (the scope must be the innermost one).
inline void changePlatform(PlatformScope& scope,
                           const std::function<void(sys::PlatformContext&)>& change) {
    sys::PlatformContext next = contextWith(change);
    scope.reset();
    scope.emplace(std::move(next));
}

} // namespace testsupport
