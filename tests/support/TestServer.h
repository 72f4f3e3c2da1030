#pragma once

// A local HTTPS download server (nginx) for tests: scripts/test-server.sh in
// a fresh temporary folder. Header-only; include as "support/TestServer.h".

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform.h" // beside this header, for the benchmarks too
#include "sys/UrlConnection.h"

namespace testsupport {

class TestServer {
public:
    // Starts the server in a new temporary folder; ok() tells whether it runs.
    // With trustCa, the server's root CA is a trust anchor of the platform
    // context while the server lives (a context put in force after it nests
    // inside, so this lives longer than such a scope).
    explicit TestServer(bool trustCa = true) {
        char pattern[] = "/tmp/ot-testserver-XXXXXX";
        if (char* made = ::mkdtemp(pattern))
            m_dir = made;
        if (!m_dir.empty() && start() && trustCa)
            m_trust.emplace(testsupport::contextWith([&](sys::PlatformContext& context) {
                context.trustAnchorFiles.push_back(caFile);
            }));
    }
    ~TestServer() {
        stop();
        std::error_code error;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, error);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool ok() const { return m_running; }

    // (Re)starts nginx; the ports are chosen anew on every start.
    bool start() {
        std::string output = run("start");
        std::map<std::string, std::string> values;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        m_running = values.count("PORT") > 0;
        if (!m_running)
            return false;
        port = std::atoi(values["PORT"].c_str());
        attackPort = std::atoi(values["ATTACK_PORT"].c_str());
        httpPort = std::atoi(values["HTTP_PORT"].c_str());
        babblePort = std::atoi(values["BABBLE_PORT"].c_str());
        host = values["HOST"];
        base = values["BASE"];
        docroot = values["DOCROOT"];
        caFile = values["CA_FILE"];
        keysDir = values["KEYS_DIR"];
        pkiDir = values["PKI_DIR"];
        accessLog = values["ACCESS_LOG"];
        return true;
    }

    // Stops nginx and waits until its ports refuse connections.
    void stop() {
        if (m_running) {
            run("stop");
            for (int i = 0; i < 150 && (accepts(port) || accepts(httpPort)); ++i)
                ::usleep(20000);
        }
        m_running = false;
    }

    // Whether something accepts TCP connections on the loopback port.
    static bool accepts(int port) {
        if (port <= 0)
            return false;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    // base + path, e.g. url("/production/ot/data/x.xml").
    std::string url(const std::string& path) const { return base + path; }
    // The same path on the impostor server (self-signed certificate).
    std::string attackUrl(const std::string& path) const {
        return "https://" + host + ":" + std::to_string(attackPort) + path;
    }
    // The same path over plain http.
    std::string httpUrl(const std::string& path) const {
        return "http://" + host + ":" + std::to_string(httpPort) + path;
    }
    // The folder served as /production/ot/data/.
    std::string dataFolder() const { return docroot + "/production/ot/data"; }

    // Writes a file served at /production/ot/data/<name>.
    void putDataFile(const std::string& name, const std::string& content) const {
        std::ofstream(dataFolder() + "/" + name, std::ios::binary) << content;
    }

    std::string accessLogText() const {
        std::ifstream in(accessLog, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const std::string& folder() const { return m_dir; }

    int port = 0;
    int attackPort = 0;
    int httpPort = 0;
    int babblePort = 0; // the babbling listener, plain http without nginx
    std::string host;
    std::string base;
    std::string docroot;
    std::string caFile;
    std::string keysDir;
    std::string pkiDir;
    std::string accessLog;

private:
    std::string run(const std::string& command) const {
        std::string line =
            "bash '" OT_SOURCE_DIR "/scripts/test-server.sh' " + command + " '" + m_dir + "' 2>&1";
        std::string output;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    }

    std::string m_dir;
    bool m_running = false;
    std::optional<sys::ScopedPlatformContext> m_trust;
};

} // namespace testsupport
