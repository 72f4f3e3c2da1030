/*
 * The bus server calls onMessage on its own thread, and onMessage dispatches on the member name.
 * startTransientUnit parses the call and records it, forks the ExecStart program when the job
 * result is "done", replies with a numbered job path and then emits JobRemoved. GetUnit and Get
 * work as a pair: getUnit puts a started program's pid into its unit path, and getProperty reads
 * it back. The records and the job result are shared with the test thread under one mutex, and the
 * destructor stops the server before reaping, so no new start can appear meanwhile.
 */
#pragma once

// A stand-in for the user's service manager on its private socket
// ($XDG_RUNTIME_DIR/systemd/private): it answers Subscribe, StartTransientUnit
// (recording the unit's name and properties, and starting the program of its
// ExecStart detached, as the manager's own child, unless told to fail the
// job), GetUnit and the MainPID property, and reports the end of each start
// job with JobRemoved. Header-only; include as "support/FakeUserManager.h".

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/FakeBusServer.h"

namespace testsupport {

class FakeUserManager {
public:
    // One StartTransientUnit call.
    struct Start {
        std::string name;
        std::string mode;
        // Text-valued properties by name (Type, ExitType, Slice, ...).
        std::map<std::string, std::string> properties;
        // ExecStart's path and argv.
        std::string path;
        std::vector<std::string> argv;
        // 0 when the job result kept the program from starting, and -1 when fork failed.
        pid_t pid = 0;
    };

    // Listens on RUNTIME/systemd/private; RUNTIME is made when missing.
    explicit FakeUserManager(const std::string& runtimeFolder)
        : m_server(makeFolders(runtimeFolder) + "/systemd/private",
                   [this](sd_bus_message* message) { return onMessage(message); }) {}
    ~FakeUserManager() {
        m_server.stop();
        // Programs that ended are reaped; one still running is left alone.
        for (const Start& start : starts())
            if (start.pid > 0)
                ::waitpid(start.pid, nullptr, WNOHANG);
    }
    FakeUserManager(const FakeUserManager&) = delete;
    FakeUserManager& operator=(const FakeUserManager&) = delete;

    bool listening() const { return m_server.listening(); }

    // The result JobRemoved gives the next start jobs ("done" by default);
    // with any other, nothing is started.
    void setJobResult(const std::string& result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobResult = result;
    }

    // A copy taken under the lock, since the server thread may append while the test reads.
    std::vector<Start> starts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts;
    }

private:
    // Runs in m_server's initializer, so the folders exist before the socket is bound. mkdir
    // failures, such as for a folder already there, are ignored.
    static std::string makeFolders(const std::string& runtimeFolder) {
        ::mkdir(runtimeFolder.c_str(), 0700);
        ::mkdir((runtimeFolder + "/systemd").c_str(), 0700);
        return runtimeFolder;
    }

    // Signals and replies return 0, which leaves them to sd-bus.
    int onMessage(sd_bus_message* message) {
        uint8_t type = 0;
        if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL)
            return 0;
        const std::string member = sd_bus_message_get_member(message);
        if (member == "Subscribe")
            return sd_bus_reply_method_return(message, "");
        if (member == "StartTransientUnit")
            return startTransientUnit(message);
        if (member == "GetUnit")
            return getUnit(message);
        // Get is answered for any interface and property name, as long as the path is a unit path.
        if (member == "Get")
            return getProperty(message);
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_UNKNOWN_METHOD, "no %s",
                                          member.c_str());
    }

    int startTransientUnit(sd_bus_message* message) {
        Start start;
        const char* name = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(message, "ss", &name, &mode) < 0)
            return -EINVAL;
        start.name = name;
        start.mode = mode;
        if (sd_bus_message_enter_container(message, 'a', "(sv)") < 0)
            return -EINVAL;
        // Reads each (sv) record of the property array; the loop ends when none is left.
        while (sd_bus_message_enter_container(message, 'r', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(message, "s", &key);
            const char* contents = nullptr;
            sd_bus_message_peek_type(message, nullptr, &contents);
            std::string property = key;
            // A variant holding one string is stored as it is. Of the other types only ExecStart
            // is decoded, and the rest are skipped.
            if (std::string(contents) == "s") {
                const char* value = nullptr;
                sd_bus_message_read(message, "v", "s", &value);
                start.properties[property] = value;
            } else if (property == "ExecStart") {
                // Enters the variant, then the array, then the struct, and reads only the first
                // command's path, argv and flag.
                sd_bus_message_enter_container(message, 'v', "a(sasb)");
                sd_bus_message_enter_container(message, 'a', "(sasb)");
                sd_bus_message_enter_container(message, 'r', "sasb");
                const char* path = nullptr;
                sd_bus_message_read(message, "s", &path);
                start.path = path;
                char** argv = nullptr;
                sd_bus_message_read_strv(message, &argv);
                for (char** a = argv; a && *a; ++a) {
                    start.argv.emplace_back(*a);
                    std::free(*a);
                }
                std::free(argv);
                // Read only to move past it; its value is not used.
                int ignoreFailure = 0;
                sd_bus_message_read(message, "b", &ignoreFailure);
                sd_bus_message_exit_container(message);
                sd_bus_message_exit_container(message);
                sd_bus_message_exit_container(message);
            } else {
                sd_bus_message_skip(message, "v");
            }
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);

        std::string result;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied under the lock because setJobResult runs on the test thread.
            result = m_jobResult;
        }
        // With setJobResult("failed"), for example, the start is still recorded with pid 0, and
        // JobRemoved reports "failed".
        if (result == "done")
            start.pid = spawn(start.path, start.argv);
        // m_jobs is touched only on the server thread, and the first job is
        // /org/freedesktop/systemd1/job/1.
        std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(++m_jobs);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the reply, so a caller that has the reply can already find the start
            // through starts() or GetUnit.
            m_starts.push_back(start);
        }
        // The reply goes out before JobRemoved, so the caller already knows the job path that the
        // signal names.
        int r = sd_bus_reply_method_return(message, "o", job.c_str());
        if (r < 0)
            return r;
        return sd_bus_emit_signal(sd_bus_message_get_bus(message), "/org/freedesktop/systemd1",
                                  "org.freedesktop.systemd1.Manager", "JobRemoved", "uoss",
                                  static_cast<uint32_t>(m_jobs), job.c_str(), name, result.c_str());
    }

    int getUnit(sd_bus_message* message) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0)
            return -EINVAL;
        for (const Start& start : starts()) {
            // Only starts that spawned a program have a unit, and the first match in record order
            // wins. For pid 4242 the path is /org/freedesktop/systemd1/unit/4242.
            if (start.name == name && start.pid > 0) {
                std::string path = "/org/freedesktop/systemd1/unit/" + std::to_string(start.pid);
                return sd_bus_reply_method_return(message, "o", path.c_str());
            }
        }
        return sd_bus_reply_method_errorf(message, "org.freedesktop.systemd1.NoSuchUnit",
                                          "Unit %s not loaded.", name);
    }

    int getProperty(sd_bus_message* message) {
        const std::string path = sd_bus_message_get_path(message);
        const std::string prefix = "/org/freedesktop/systemd1/unit/";
        if (path.compare(0, prefix.size(), prefix) != 0)
            return -EINVAL;
        // The pid is parsed back from the path that getUnit built, so /unit/4242 answers 4242 as a
        // u variant.
        uint32_t pid = static_cast<uint32_t>(std::stoul(path.substr(prefix.size())));
        return sd_bus_reply_method_return(message, "v", "u", pid);
    }

    // The program as the manager's child: a session of its own, standard
    // streams on /dev/null.
    static pid_t spawn(const std::string& path, const std::vector<std::string>& argv) {
        // The argument array is built before fork, so the child allocates nothing before execv.
        std::vector<char*> arguments;
        for (const std::string& argument : argv)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            // All three standard streams go to /dev/null, and if execv fails the child exits with
            // 127.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(path.c_str(), arguments.data());
            ::_exit(127);
        }
        // The parent returns the child's pid, or -1 when fork failed.
        return pid;
    }

    // mutable so that the const starts() can lock it.
    mutable std::mutex m_mutex;
    std::vector<Start> m_starts;
    std::string m_jobResult = "done";
    unsigned m_jobs = 0;
    // Last: its thread, which calls into the members above, ends first.
    FakeBusServer m_server;
};

} // namespace testsupport
