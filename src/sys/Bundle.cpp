/*
 * Derives a bundle's identifier and executable path from its Contents/Info.plist, and finds the
 * bundle that holds a path. bundleInfo reads the file once and hands the parsed value to both
 * helpers, while bundleIdentifier and bundleExecutable each read it on their own. Lookups go
 * through Var::get, so a file that yields no dictionary simply gives empty strings. mainBundlePath
 * prefers the platform context, then enclosingBundle of the executable, then the executable's
 * folder.
 */
#include "sys/Bundle.h"

#include "sys/FileOps.h"
#include "sys/PlatformContext.h"
#include "sys/Process.h"
#include "sys/PropertyListFile.h"

using data::Var;

namespace sys {

namespace {

Var readInfoPlist(const std::string& bundlePath) {
    return readPropertyListFile(bundlePath + "/Contents/Info.plist");
}

// The executable a bundle's Info.plist (`info`) names, else the one named
// after the bundle; "" when it is not a regular file inside the bundle.
std::string executableOfBundle(const std::string& bundlePath, const Var& info) {
    std::string name;
    const Var& declared = info.get("CFBundleExecutable");
    if (declared.isString()) {
        name = declared.string();
    } else {
        std::string bundle = bundlePath;
        // Trailing slashes go first, so "/x/Foo.app/" gives "Foo"; the size check keeps a lone
        // "/".
        while (bundle.size() > 1 && bundle.back() == '/')
            bundle.pop_back();
        // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole text is the
        // name.
        name = bundle.substr(bundle.find_last_of('/') + 1);
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0)
            name.resize(name.size() - 4);
    }
    // These names would leave Contents/MacOS or point into a subfolder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::string();
    std::string path = bundlePath + "/Contents/MacOS/" + name;
    return isRegularFile(path) ? path : std::string();
}

// The CFBundleIdentifier of a bundle's Info.plist (`info`); "" without one.
std::string identifierOfBundle(const Var& info) {
    const Var& identifier = info.get("CFBundleIdentifier");
    return identifier.isString() ? identifier.string() : std::string();
}

} // namespace

BundleInfo bundleInfo(const std::string& bundlePath) {
    if (bundlePath.empty())
        return BundleInfo();
    const Var info = readInfoPlist(bundlePath);
    return BundleInfo{identifierOfBundle(info), executableOfBundle(bundlePath, info)};
}

std::string bundleIdentifier(const std::string& bundlePath) {
    return identifierOfBundle(readInfoPlist(bundlePath));
}

std::string bundleExecutable(const std::string& bundlePath) {
    if (bundlePath.empty())
        return std::string();
    return executableOfBundle(bundlePath, readInfoPlist(bundlePath));
}

std::string enclosingBundle(const std::string& path) {
    // The innermost ".../NAME.app" component that is followed by "/Contents"
    // (or ends the path).
    std::string best;
    size_t pos = 0;
    // Each later match overwrites best, so the innermost bundle wins:
    // "/A/X.app/Contents/B/Y.app/Contents/MacOS/Y" gives ".../Y.app".
    while ((pos = path.find(".app", pos)) != std::string::npos) {
        size_t end = pos + 4;
        bool componentEnds = end == path.size() || path[end] == '/';
        size_t nameStart = path.rfind('/', pos);
        // Requires at least one character before ".app" in the component, so "/.app" does not
        // count.
        bool hasName = pos > (nameStart == std::string::npos ? 0 : nameStart + 1);
        if (componentEnds && hasName) {
            std::string rest = path.substr(end);
            while (rest.size() > 1 && rest.back() == '/')
                rest.pop_back();
            // Only Contents or the bundle's own folder may follow, so "/A/Foo.app/Other" gives "".
            if (rest.empty() || rest == "/" || rest == "/Contents" ||
                rest.rfind("/Contents/", 0) == 0)
                best = path.substr(0, end);
        }
        pos = end;
    }
    return best;
}

std::string mainBundlePath() {
    std::string configured = platformContext()->mainBundlePath;
    if (!configured.empty())
        return configured;
    std::string exe = executablePath();
    if (exe.empty())
        return std::string();
    std::string bundle = enclosingBundle(exe);
    if (!bundle.empty())
        return bundle;
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // An executable directly under the root, such as "/tool", gives "/".
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

} // namespace sys
