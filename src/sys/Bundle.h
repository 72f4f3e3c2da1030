#pragma once

#include <string>

namespace sys {

// The main bundle: the platform context's mainBundlePath when set, else the
// NAME.app folder that holds the running executable (/proc/self/exe), else
// the executable's folder.
std::string mainBundlePath();

// Application bundles are folders NAME.app/Contents/{Info.plist, MacOS/,
// Resources/, Frameworks/}; the executable is Contents/MacOS/<CFBundleExecutable>.

// What a bundle's Info.plist says of it, from one read of the file.
struct BundleInfo {
    // CFBundleIdentifier; "" when the file is unreadable or has none.
    std::string identifier;
    // The path of the executable CFBundleExecutable names (else the one named
    // after the bundle); "" when that is no regular file inside the bundle.
    std::string executable;
};
BundleInfo bundleInfo(const std::string& bundlePath);

// The CFBundleIdentifier of a bundle's Info.plist, "" when unreadable.
std::string bundleIdentifier(const std::string& bundlePath);
// The bundle's executable path, "" when the bundle has none.
std::string bundleExecutable(const std::string& bundlePath);

// The NAME.app folder that contains the path (".../NAME.app/Contents/..."),
// or "" when the path lies in no bundle.
std::string enclosingBundle(const std::string& path);

} // namespace sys
