#pragma once

#include <string>

namespace sys {

// The main bundle: the platform context's mainBundlePath when set, else the
// NAME.app folder that holds the running executable (/proc/self/exe), else
// the executable's folder.
std::string mainBundlePath();

// The NAME.app folder that contains the path (".../NAME.app/Contents/..."),
// or "" when the path lies in no bundle.
std::string enclosingBundle(const std::string& path);

} // namespace sys
