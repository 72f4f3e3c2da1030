#include "sys/Bundle.h"

#include "sys/PlatformContext.h"
#include "sys/Process.h"

namespace sys {
std::string enclosingBundle(const std::string& path) {
    // The innermost ".../NAME.app" component that is followed by "/Contents"
    // (or ends the path).
    std::string best;
    size_t pos = 0;
    while ((pos = path.find(".app", pos)) != std::string::npos) {
        size_t end = pos + 4;
        bool componentEnds = end == path.size() || path[end] == '/';
        size_t nameStart = path.rfind('/', pos);
        bool hasName = pos > (nameStart == std::string::npos ? 0 : nameStart + 1);
        if (componentEnds && hasName) {
            std::string rest = path.substr(end);
            while (rest.size() > 1 && rest.back() == '/')
                rest.pop_back();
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
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

} // namespace sys
