// The service start-up module (Contents/Frameworks of the bundle): the agent
// executable loads it when start-up goes on past retirement. The module holds
// its own copy of the layers, so it runs its own application loop on the main
// thread: the tasks its services post reach that loop, and its terminate
// handling ends the process as the agent's would.

#include <exception>

#include "agent/ServiceModule.h"
#include "agent/ServiceRuntime.h"

extern "C" __attribute__((visibility("default"))) int ot_agent_service_stage() {
    // A start-up failure (the updater thread cannot start) ends the process
    // here, as an uncaught error of the start-up would: the executable that
    // loaded the module may have a C++ run-time of its own, which an
    // exception must not cross into.
    try {
        agent::ServiceRuntime runtime;
        return runtime.run();
    } catch (...) {
        std::terminate();
    }
}
