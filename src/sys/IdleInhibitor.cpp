/*
 * Takes a logind idle inhibitor lock and hands back its descriptor. openBus connects either to the
 * system bus or, when the platform context names inhibitorPeerAddress, straight to that peer, and
 * reports which through `direct`. takeIdleInhibitor then calls Manager.Inhibit with "idle" and
 * "block" and keeps its own copy of the descriptor from the reply.
 */
#include "sys/IdleInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include "sys/BusRefs.h"
#include "sys/PlatformContext.h"

namespace sys {
namespace {

// Five seconds, in the microseconds that sd_bus_set_method_call_timeout takes.
constexpr uint64_t kCallTimeoutMicroseconds = 5 * 1000 * 1000;

int openBus(BusRef& ref, bool& direct) {
    const std::string address = platformContext()->inhibitorPeerAddress;
    direct = !address.empty();
    if (!direct)
        return sd_bus_open_system(&ref.bus);
    int r = sd_bus_new(&ref.bus);
    if (r < 0)
        return r;
    // A direct peer has no bus daemon, so this side is not a bus client. Descriptor passing is
    // negotiated because the reply carries the lock as an "h".
    if ((r = sd_bus_set_address(ref.bus, address.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(ref.bus, 0)) < 0 || (r = sd_bus_negotiate_fds(ref.bus, 1)) < 0)
        return r;
    return sd_bus_start(ref.bus);
}

} // namespace

Result<ScopedFD> takeIdleInhibitor(const std::string& who, const std::string& reason) {
    BusRef bus;
    bool direct = false;
    if (int r = openBus(bus, direct); r < 0)
        return Status::fromErrno("cannot reach the system bus", -r);
    sd_bus_set_method_call_timeout(bus.bus, kCallTimeoutMicroseconds);
    ErrorRef error;
    MessageRef reply;
    // On a direct connection no destination name is given, since there is no daemon to route
    // names.
    int r = sd_bus_call_method(bus.bus, direct ? nullptr : "org.freedesktop.login1",
                               "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "Inhibit", &error.error, &reply.message, "ssss", "idle", who.c_str(),
                               reason.c_str(), "block");
    if (r < 0)
        return Status::fromErrno("Inhibit", -r);
    int descriptor = -1;
    // A reply with no "h", or a negative one, counts as a protocol error.
    if (sd_bus_message_read(reply.message, "h", &descriptor) < 0 || descriptor < 0)
        return Status::failure("Inhibit gave no descriptor", EPROTO);
    // The message owns its descriptor; keep a copy of our own.
    ScopedFD own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
    // The copy's number is at least 3, so it never lands on a standard stream, and it closes on
    // exec.
    if (!own.isValid())
        return Status::fromErrno("F_DUPFD_CLOEXEC");
    return own;
}

} // namespace sys
