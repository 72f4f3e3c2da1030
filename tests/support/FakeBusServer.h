#pragma once

// The server side of a private D-Bus socket for the tests' stand-ins of
// system services: listens on a path, takes one connection at a time on its
// own thread and hands every message to a handler (an sd-bus filter: 0 lets
// sd-bus answer "unknown method"). Header-only; include as
// "support/FakeBusServer.h".

#include <atomic>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class FakeBusServer {
public:
    using Handler = std::function<int(sd_bus_message*)>;

    // Listens on `socketPath` (a stale socket there is replaced); with
    // `passDescriptors` the connections may carry file descriptors.
    FakeBusServer(const std::string& socketPath, Handler handler, bool passDescriptors = false)
        : m_path(socketPath), m_handler(std::move(handler)), m_passDescriptors(passDescriptors) {
        ::unlink(m_path.c_str());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0) {
            ::close(m_listener);
            m_listener = -1;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeBusServer() { stop(); }
    FakeBusServer(const FakeBusServer&) = delete;
    FakeBusServer& operator=(const FakeBusServer&) = delete;

    bool listening() const { return m_listener >= 0; }
    const std::string& path() const { return m_path; }

    // Ends the connection being served and the thread; no handler runs after.
    void stop() {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        ::unlink(m_path.c_str());
    }

private:
    // The stop request is looked at between polls of the listener and of the
    // connection: these timeouts bound how long stop() takes, nothing else.
    void serve() {
        while (!m_stop && m_listener >= 0) {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) != 1)
                continue;
            int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                serveConnection(connection);
        }
    }

    void serveConnection(int fd) {
        sd_bus* bus = nullptr;
        sd_id128_t id;
        sd_id128_randomize(&id);
        if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 ||
            sd_bus_set_server(bus, 1, id) < 0 ||
            (m_passDescriptors && sd_bus_negotiate_fds(bus, 1) < 0) || sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            ::close(fd);
            return;
        }
        sd_bus_slot* slot = nullptr;
        sd_bus_add_filter(bus, &slot, &FakeBusServer::onMessage, this);
        while (!m_stop) {
            int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                break;
            if (r > 0)
                continue;
            if (sd_bus_wait(bus, 20 * 1000) < 0)
                break;
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    static int onMessage(sd_bus_message* message, void* self, sd_bus_error*) {
        return static_cast<FakeBusServer*>(self)->m_handler(message);
    }

    std::string m_path;
    Handler m_handler;
    bool m_passDescriptors;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace testsupport
