// Linked into every test program that links the platform layer: applications
// that the code under test opens are never handed to the service manager of
// the user running the tests (their environment, folders and processes are
// not the test's). A test of that path points XDG_RUNTIME_DIR at a stand-in.
#include <cstdlib>

namespace {

const bool kNoUserManager = [] {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}();

} // namespace
