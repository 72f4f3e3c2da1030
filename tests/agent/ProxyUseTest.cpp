// Requests go through the proxy the system's settings choose for them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServerFixture.h"

namespace {

// An HTTP proxy on loopback for HTTPS: it answers CONNECT by tunnelling to
// the asked-for port on loopback and records each request line.
class TunnellingProxy {
public:
    // Binding to port 0 lets the system pick a free port, and getsockname reads it back into
    // m_port.
    TunnellingProxy() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The accept loop runs on its own thread, so the test's download can go through the proxy
        // while the test waits.
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting the listening socket down makes the blocked accept4 in serve return an error. The
    // loop ends, serve joins its tunnels, and only then is the descriptor closed.
    ~TunnellingProxy() {
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    void serve() {
        std::vector<std::thread> tunnels;
        for (;;) {
            int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                break;
            // Each client gets its own thread so that one long-lived tunnel does not stop later
            // connections from being accepted.
            tunnels.emplace_back([this, client] { tunnel(client); });
        }
        for (std::thread& t : tunnels)
            t.join();
    }

    void tunnel(int client) {
        std::string received;
        char buffer[16384];
        // Reads until the blank line that ends the request head. A peer that closes first is
        // dropped without an answer or a record.
        while (received.find("\r\n\r\n") == std::string::npos) {
            ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) {
                ::close(client);
                return;
            }
            received.append(buffer, static_cast<size_t>(count));
        }
        std::string line = received.substr(0, received.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(line);
        }
        // "CONNECT host:port HTTP/1.1": every host is this machine here.
        size_t colon = line.rfind(':');
        int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        // Anything but CONNECT, or a port nothing listens on, gets an empty 502 answer instead of
        // a tunnel.
        if (line.rfind("CONNECT ", 0) != 0 ||
            ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            (void)::send(client, refused, sizeof refused - 1, MSG_NOSIGNAL);
        } else {
            const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            (void)::send(client, established, sizeof established - 1, MSG_NOSIGNAL);
            // The 200 answer goes out before any server bytes, so the client starts its TLS
            // handshake only once the tunnel is up.
            pump(client, upstream, buffer, sizeof buffer);
        }
        ::close(upstream);
        ::close(client);
    }

    // Copies bytes both ways until either side closes.
    static void pump(int a, int b, char* buffer, size_t size) {
        pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // The tunnel also ends when neither side has sent anything for 10 seconds.
        while (::poll(ends, 2, 10000) > 0) {
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR also lead to recv, whose 0 or -1 result then ends the
                // tunnel.
                if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t count = ::recv(ends[i].fd, buffer, size, 0);
                // A short or failed send ends the tunnel too. MSG_NOSIGNAL turns a closed peer
                // into an error return instead of SIGPIPE.
                if (count <= 0 || ::send(ends[1 - i].fd, buffer, static_cast<size_t>(count),
                                         MSG_NOSIGNAL) != count)
                    return;
            }
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    // Appended from the tunnel threads and read by requests(), both under m_mutex.
    std::vector<std::string> m_requests;
};

class ProxyUse : public nettest::ServerFixture {};

} // namespace

TEST_F(ProxyUse, PinnedDownloadsTakeTheProxyOfTheSystemSettings) {
    TunnellingProxy proxy;
    // Both spellings of no_proxy are cleared so that no exemption for local hosts sends the
    // request around the proxy.
    home.set("https_proxy", proxy.url());
    home.unset("no_proxy");
    home.unset("NO_PROXY");
    server.putDataFile("ot-supported-devices.xml", "<list revision=\"1\"/>\n");
    const std::string url = server.url("/production/ot/data/ot-supported-devices.xml");

    data::Bytes body;
    bool confirmed = false;
    std::string error;
    ASSERT_TRUE(base::httpDownload(url, body, confirmed, true, true, false, &error)) << log.dump();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(nettest::text(body), "<list revision=\"1\"/>\n");
    // The proxy's own answer to the tunnel request is no answer of the server.
    EXPECT_EQ(log.countContaining("Certificate", " didReceiveResponse"), 1u) << log.dump();

    std::vector<std::string> requests = proxy.requests();
    // One download makes exactly one CONNECT to the proxy, naming the test server's port.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("CONNECT ", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find(":" + std::to_string(server.port) + " HTTP/1.1"), std::string::npos)
        << requests[0];
}
