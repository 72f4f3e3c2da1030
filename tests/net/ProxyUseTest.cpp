// Requests go through the proxy the system's settings choose for them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "NetFixture.h"
#include "tandem/PlatformOSXRequest.h"

namespace {

// An HTTP proxy on loopback that refuses every tunnel and records what it
// was asked.
class RefusingProxy {
public:
    // The zeroed address has port 0, so the kernel picks a free port, which getsockname reads
    // back. The thread starts last, once m_port is set.
    RefusingProxy() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes a pending accept4 in serve fail, so join returns
    // even when no client ever connected.
    ~RefusingProxy() {
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The first request line it received ("" when none).
    std::string request() const { return m_request; }

private:
    // Serves exactly one connection, reading until the blank line that ends the headers or until
    // the peer closes or errors.
    void serve() {
        int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        std::string received;
        char buffer[1024];
        while (received.find("\r\n\r\n") == std::string::npos) {
            ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<size_t>(count));
        }
        // Keeps the text before the first CRLF: "CONNECT host:443 HTTP/1.1\r\nHost: ..." gives
        // "CONNECT host:443 HTTP/1.1".
        m_request = received.substr(0, received.find("\r\n"));
        // The trailing NUL of the literal is left out of the count sent.
        const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        (void)::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(client);
    }

    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_request;
};

} // namespace

// With no_proxy cleared, nothing exempts the host. The .invalid name cannot resolve locally, so a
// CONNECT reaching the proxy shows it was used. Its 403 makes performRequest return -1.
TEST(ProxyUse, RequestsTakeTheProxyOfTheSystemSettings) {
    nettest::TemporaryHome home;
    nettest::ShortTimings timings;
    RefusingProxy proxy;
    home.set("https_proxy", proxy.url());
    home.unset("no_proxy");
    home.unset("NO_PROXY");
    base::HttpHeaders responseHeaders;
    data::Bytes body;
    EXPECT_EQ(tandem::performRequest("GET", "https://lists.example.invalid/x", {}, {},
                                     responseHeaders, body, true, nullptr, nullptr),
              -1);
    // The tunnel was asked of the proxy, which resolves the name itself.
    EXPECT_EQ(proxy.request(), "CONNECT lists.example.invalid:443 HTTP/1.1");
}
