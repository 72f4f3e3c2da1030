#include <cstdio>
#include <string>

#include "agent/ServiceModule.h"
#include "sys/Bundle.h"
#include "sys/SharedModule.h"

namespace agent {

int runServiceModule() {
    const std::string path = sys::mainBundlePath() + "/Contents/Frameworks/" + kServiceModuleFile;
    sys::SharedModule module(path);
    auto entry = reinterpret_cast<int (*)()>(module.symbol(kServiceModuleEntry));
    if (!entry) {
        // No log exists yet: the log is the service start-up's first step.
        std::fprintf(stderr, "Orbela Tandem Agent: cannot load the service module: %s\n",
                     module.error().c_str());
        return 1;
    }
    return entry();
}

} // namespace agent
