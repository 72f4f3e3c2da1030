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

#include "Events.h"   // beside this header, for the benchmarks too
#include "Platform.h" // (the same)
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

    // Stops nginx and waits until its processes have ended, and with them
    // the sockets on its ports.
    void stop() {
        if (m_running) {
            std::vector<pid_t> processes = nginxProcesses();
            run("stop");
            for (pid_t pid : processes)
                waitForExit(pid);
        }
        m_running = false;
    }

    // nginx's master process and its workers, as they run now.
    std::vector<pid_t> nginxProcesses() const {
        std::vector<pid_t> processes;
        pid_t master = std::atoi(readSmallFile(m_dir + "/run/nginx.pid").c_str());
        if (master <= 0)
            return processes;
        processes.push_back(master);
        const std::string id = std::to_string(master);
        std::istringstream children(readSmallFile("/proc/" + id + "/task/" + id + "/children"));
        for (pid_t child; children >> child;)
            processes.push_back(child);
        return processes;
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
