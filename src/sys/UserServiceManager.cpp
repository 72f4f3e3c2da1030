/*
 * Starts a program as a transient service of the user's systemd manager over sd-bus and waits for
 * the manager's verdict. connectToManager prefers a direct connection to the manager's private
 * socket and otherwise opens the session bus. startTransientService then installs a JobRemoved
 * match and checks that a manager answers. It sends StartTransientUnit and processes the
 * connection until the signal for the returned job arrives, reading the main PID last. One
 * deadline, taken from the caller's limit, bounds every step; the unit name helpers escape text
 * with the \xNN rule.
 */
#include "sys/UserServiceManager.h"

#include <cstdio>
#include <map>
#include <sys/stat.h>

#include "sys/BusRefs.h"
#include "sys/Process.h"
#include "sys/SystemRandom.h"

namespace sys {
namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

using Clock = std::chrono::steady_clock;

// Once the deadline has passed this gives 1 µs rather than zero or a negative count, so every wait
// or call still gets a short, positive timeout.
uint64_t microsecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<uint64_t>(left.count()) : 1;
}

// A D-Bus address value escapes every byte outside [-0-9A-Za-z_/.\*] as %XX.
std::string escapeAddressValue(const std::string& value) {
    std::string escaped;
    // For example, a space becomes "%20", while "/run/user/5/systemd/private" passes through
    // unchanged.
    for (unsigned char c : value) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                     c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            escaped += hex;
        }
    }
    return escaped;
}

bool isSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The manager's private socket: a direct connection, no bus daemon.
int openPrivateSocket(BusRef& ref, const std::string& runtimeFolder) {
    std::string socket = runtimeFolder + "/systemd/private";
    // Returns -ENOENT without creating a bus when XDG_RUNTIME_DIR is empty or relative, or holds
    // no socket at that path, so the caller falls back to the session bus.
    if (runtimeFolder.empty() || runtimeFolder[0] != '/' || !isSocket(socket))
        return -ENOENT;
    int r = sd_bus_new(&ref.bus);
    if (r < 0)
        return r;
    std::string address = "unix:path=" + escapeAddressValue(socket);
    // The peer is the manager itself, not a bus daemon, so the connection is set up as a non-bus
    // client without fd passing; whether the peer has answered is checked later by waitUntilReady.
    if ((r = sd_bus_set_address(ref.bus, address.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(ref.bus, 0)) < 0 || (r = sd_bus_negotiate_fds(ref.bus, 0)) < 0)
        return r;
    return sd_bus_start(ref.bus);
}

// A connection to the user's manager and whether it is a direct one. The
// failure text says why there is none.
Status connectToManager(BusRef& ref, bool& direct) {
    direct = true;
    int r = openPrivateSocket(ref, environmentVariable("XDG_RUNTIME_DIR"));
    if (r >= 0)
        return Status::success();
    // A failed private attempt may leave a partly set-up bus in ref; it is released before ref is
    // reused for the session bus.
    sd_bus_flush_close_unref(ref.bus);
    ref.bus = nullptr;
    direct = false;
    // With neither variable set, the session bus is not tried and the failure is reported as no
    // manager.
    if (environmentVariable("DBUS_SESSION_BUS_ADDRESS").empty() &&
        environmentVariable("XDG_RUNTIME_DIR").empty())
        return Status::failure("no XDG_RUNTIME_DIR and no session bus", kNoUserManager);
    r = sd_bus_open_user(&ref.bus);
    if (r < 0)
        return Status::failure("no user manager socket and no session bus", kNoUserManager);
    return Status::success();
}

// The outcome of the job the start queued, from the manager's JobRemoved
// signals (which may arrive before the reply that names the job).
struct JobWatch {
    // Maps each job object path to its JobRemoved result ("done" on success) for every job the
    // manager ends while watched, because the wanted job is known only from the reply.
    std::map<std::string, std::string> results;
};

int onJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
    uint32_t id = 0;
    const char* job = nullptr;
    const char* unit = nullptr;
    const char* result = nullptr;
    // The signal carries the job id, job path, unit and result; a message that does not read as
    // that is ignored.
    if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0)
        static_cast<JobWatch*>(userdata)->results[job] = result;
    return 0;
}

std::string busErrorText(const sd_bus_error& error, int r) {
    if (error.message && *error.message)
        return error.message;
    if (error.name)
        return error.name;
    // When the error has neither a name nor a message, the text comes from the errno value -r.
    return Status::fromErrno("", -r).message();
}

// Whether a failed call says that no manager is behind the connection.
bool nobodyAnswers(const sd_bus_error& error, int r) {
    return sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_SERVER) || r == -ECONNREFUSED ||
           r == -ENOENT || r == -ECONNRESET || r == -ENOTCONN || r == -EACCES || r == -EPERM;
}

// argv repeats the executable as argv[0] and ends in a null entry, because
// sd_bus_message_append_strv takes a null-terminated array.
int appendProperties(sd_bus_message* m, const TransientService& service) {
    std::vector<const char*> argv;
    argv.push_back(service.executable.c_str());
    for (const std::string& argument : service.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int r = 0;
    if ((r = sd_bus_message_open_container(m, 'a', "(sv)")) < 0 ||
        (r = sd_bus_message_append(m, "(sv)", "Description", "s", service.description.c_str())) <
            0 ||
        // The start job ends once the program is executed: a program that
        // cannot be executed fails the job.
        (r = sd_bus_message_append(m, "(sv)", "Type", "s", "exec")) < 0 ||
        // Active while any process of it lives, not just the first.
        (r = sd_bus_message_append(m, "(sv)", "ExitType", "s", "cgroup")) < 0 ||
        (r = sd_bus_message_append(m, "(sv)", "Slice", "s", "app.slice")) < 0 ||
        (r = sd_bus_message_append(m, "(sv)", "CollectMode", "s", "inactive-or-failed")) < 0)
        return r;
    // ExecStart is one (sv) pair whose variant holds an array of (path, argv, ignore-failure)
    // records; here there is a single record, with ignore-failure false.
    if ((r = sd_bus_message_open_container(m, 'r', "sv")) < 0 ||
        (r = sd_bus_message_append(m, "s", "ExecStart")) < 0 ||
        (r = sd_bus_message_open_container(m, 'v', "a(sasb)")) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "(sasb)")) < 0 ||
        (r = sd_bus_message_open_container(m, 'r', "sasb")) < 0 ||
        (r = sd_bus_message_append(m, "s", service.executable.c_str())) < 0 ||
        (r = sd_bus_message_append_strv(m, const_cast<char**>(argv.data()))) < 0 ||
        (r = sd_bus_message_append(m, "b", 0)) < 0)
        return r;
    // The four closes end the sasb record, its array, the variant and the sv pair; the close after
    // the loop ends the property array opened first.
    for (int i = 0; i < 4; ++i)
        if ((r = sd_bus_message_close_container(m)) < 0)
            return r;
    if ((r = sd_bus_message_close_container(m)) < 0)
        return r;
    // No auxiliary units.
    return sd_bus_message_append(m, "a(sa(sv))", 0);
}

// The main process of a running unit; 0 when the unit is gone already.
pid_t mainPidOf(sd_bus* bus, bool direct, const std::string& unit, Clock::time_point deadline) {
    // On a direct connection the destination is null, as there is no bus daemon to route by name.
    sd_bus_set_method_call_timeout(bus, microsecondsLeft(deadline));
    ErrorRef error;
    MessageRef reply;
    // Any failed call or read yields 0, the same as a unit that is already gone.
    if (sd_bus_call_method(bus, direct ? nullptr : kDestination, kManagerPath, kManagerInterface,
                           "GetUnit", &error.error, &reply.message, "s", unit.c_str()) < 0)
        return 0;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.message, "o", &path) < 0)
        return 0;
    ErrorRef propertyError;
    uint32_t pid = 0;
    if (sd_bus_get_property_trivial(bus, direct ? nullptr : kDestination, path,
                                    "org.freedesktop.systemd1.Service", "MainPID",
                                    &propertyError.error, 'u', &pid) < 0)
        return 0;
    return static_cast<pid_t>(pid);
}

// One byte of a unit name part: ASCII letters, digits, ":", "_" and a "."
// that does not lead stay; the rest becomes "\xNN".
std::string escapedUnitNameByte(char byte, bool leading) {
    unsigned char c = static_cast<unsigned char>(byte);
    // For example, "-" becomes "\x2d" and a leading "." becomes "\x2e"; hex holds those four
    // characters plus the terminating NUL.
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 c == ':' || c == '_' || (c == '.' && !leading);
    if (plain)
        return std::string(1, byte);
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    return hex;
}

// Waits until a direct connection has authenticated: a manager answers.
Status waitUntilReady(sd_bus* bus, Clock::time_point deadline) {
    for (;;) {
        // Loops until authentication has finished (a value above 0), the deadline passes or an
        // error occurs. sd_bus_process returns 0 when it had nothing to do, and only then does the
        // loop block in sd_bus_wait; EINTR counts as a retry.
        int r = sd_bus_is_ready(bus);
        if (r > 0)
            return Status::success();
        if (r == 0 && Clock::now() < deadline) {
            r = sd_bus_process(bus, nullptr);
            if (r == 0)
                r = sd_bus_wait(bus, microsecondsLeft(deadline));
            if (r >= 0 || r == -EINTR)
                continue;
        }
        // r is 0 here only when the deadline passed before the connection was ready.
        return Status::failure(
            "the user manager does not answer: " +
                (r < 0 ? Status::fromErrno("", -r).message() : std::string("no answer in time")),
            kNoUserManager);
    }
}

} // namespace

std::string escapeUnitNamePart(const std::string& text) {
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i)
        escaped += escapedUnitNameByte(text[i], i == 0);
    return escaped;
}

std::string applicationUnitName(const std::string& launcher, const std::string& applicationId) {
    if (applicationId.empty())
        return std::string();
    // Eight bytes give the sixteen hex digits; when no system randomness is available, no name is
    // made.
    unsigned char random[8] = {};
    if (!fillWithSystemRandom(random, sizeof random).ok())
        return std::string();
    std::string suffix = "@";
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        suffix += hex;
    }
    suffix += ".service";
    std::string name = "app-";
    if (!launcher.empty())
        name += escapeUnitNamePart(launcher) + "-";
    // A unit name holds at most 255 bytes; a long identifier gives way, one
    // whole escape at a time.
    for (size_t i = 0; i < applicationId.size(); ++i) {
        std::string piece = escapedUnitNameByte(applicationId[i], i == 0);
        // The suffix takes 25 bytes ("@", 16 digits, ".service"). A piece that would push the name
        // past 255 ends the loop, so a 4-byte escape is never split. The launcher part is never
        // trimmed: with launcher "a", the prefix "app-a-" leaves 224 bytes for the identifier.
        if (name.size() + piece.size() + suffix.size() > 255)
            break;
        name += piece;
    }
    return name + suffix;
}

Result<StartedService> startTransientService(const TransientService& service,
                                             std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    BusRef bus;
    bool direct = true;
    if (Status connected = connectToManager(bus, direct); !connected.ok())
        return connected;

    JobWatch watch;
    SlotRef match;
    // The match is installed before the start request because JobRemoved may be dispatched before
    // the reply that names the job; the null sender matches any sender, the direct peer included.
    int r = sd_bus_match_signal(bus.bus, &match.slot, nullptr, kManagerPath, kManagerInterface,
                                "JobRemoved", onJobRemoved, &watch);
    if (r < 0)
        return Status::failure("cannot watch the user manager's jobs", kNoUserManager);

    // A direct connection gets every signal of the manager unasked, and its
    // authentication tells whether a manager is there. A bus client must
    // subscribe to job signals, and that first call tells the same.
    if (direct) {
        if (Status ready = waitUntilReady(bus.bus, deadline); !ready.ok())
            return ready;
    } else {
        sd_bus_set_method_call_timeout(bus.bus, microsecondsLeft(deadline));
        ErrorRef error;
        r = sd_bus_call_method(bus.bus, kDestination, kManagerPath, kManagerInterface, "Subscribe",
                               &error.error, nullptr, "");
        if (r < 0) {
            std::string why = "the user manager does not answer: " + busErrorText(error.error, r);
            // A missing service, a refused connection or a timeout counts as no manager; any other
            // error keeps its own code.
            return Status::failure(
                why, nobodyAnswers(error.error, r) || r == -ETIMEDOUT ? kNoUserManager : -r);
        }
    }

    MessageRef call;
    r = sd_bus_message_new_method_call(bus.bus, &call.message, direct ? nullptr : kDestination,
                                       kManagerPath, kManagerInterface, "StartTransientUnit");
    if (r >= 0)
        r = sd_bus_message_append(call.message, "ss", service.unitName.c_str(), "fail");
    if (r >= 0)
        r = appendProperties(call.message, service);
    if (r < 0)
        return Status::fromErrno("cannot build the request to the user manager", -r);

    ErrorRef error;
    MessageRef reply;
    r = sd_bus_call(bus.bus, call.message, microsecondsLeft(deadline), &error.error,
                    &reply.message);
    if (r < 0)
        return Status::failure("the user manager refused to start " + service.unitName + ": " +
                                   busErrorText(error.error, r),
                               -r);
    const char* jobPath = nullptr;
    if (sd_bus_message_read(reply.message, "o", &jobPath) < 0 || !jobPath)
        return Status::failure("the user manager gave no job for " + service.unitName);
    const std::string job = jobPath;

    // Each pass first looks for the job among the results gathered so far. It then dispatches one
    // pending message, which may run onJobRemoved, or waits for more input until the deadline.
    for (;;) {
        auto found = watch.results.find(job);
        if (found != watch.results.end()) {
            // Any result other than "done" fails the start, for example "failed" for a program
            // that cannot be executed under Type=exec.
            if (found->second != "done")
                return Status::failure("the user manager could not start " + service.unitName +
                                       " (its start job ended: " + found->second + ")");
            break;
        }
        if (Clock::now() >= deadline)
            return Status::failure(
                "the user manager did not start " + service.unitName + " in time", ETIMEDOUT);
        r = sd_bus_process(bus.bus, nullptr);
        if (r < 0)
            return Status::fromErrno("lost the user manager while it started " + service.unitName,
                                     -r);
        if (r == 0 && (r = sd_bus_wait(bus.bus, microsecondsLeft(deadline))) < 0 && r != -EINTR)
            return Status::fromErrno("lost the user manager while it started " + service.unitName,
                                     -r);
    }
    StartedService started;
    started.unitName = service.unitName;
    // The main PID is asked for only after the job is done; it is 0 when the service has already
    // ended or the query fails, and neither case fails the start.
    started.mainPid = mainPidOf(bus.bus, direct, service.unitName, deadline);
    return started;
}

} // namespace sys
