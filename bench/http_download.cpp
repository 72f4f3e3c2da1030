// 200 sequential pinned GETs of a 200 KiB list from a local nginx, each on a
// fresh connection: httpDownload (no cache) against a plain libcurl loop
// (fresh easy handle, OpenSSL, CURLOPT_PINNEDPUBLICKEY).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <string>

#include "../tests/support/TestServer.h"
#include "agent/AgentOSXHttpHandler.h"
#include "base/CertificateVerifyMac.h"
#include "base/HttpRequest.h"
#include "base/PlatformCacheHandler.h"

namespace {

// Each benchmark iteration issues this many requests, and the summary line printed by main reports
// the whole batch as that many GETs.
constexpr int kRequests = 200;

// Shared setup built once by environment(): a throwaway home, the local test server, a public-key
// file for libcurl's pinning, and the registered verifier and HTTP handler. ready stays false if
// the server or the key extraction fails, and every benchmark then skips.
struct Environment {
    Environment() {
        char pattern[] = "/tmp/ot-bench-home-XXXXXX";
        // Pointing HOME and XDG_CONFIG_HOME at the temporary folder keeps anything written under
        // them inside the folder the destructor removes.
        home = ::mkdtemp(pattern);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        server = std::make_unique<testsupport::TestServer>();
        if (!server->ok())
            return;
        url = server->url("/production/ot/data/big-list.xml");
        leafKey = server->pkiDir + "/server-pub.pem";
        // The leaf certificate's public key is written to a PEM file, which
        // CURLOPT_PINNEDPUBLICKEY in libcurlOnce uses as the key to pin; a nonzero exit from the
        // shell leaves ready false.
        std::string command = "openssl x509 -in '" + server->pkiDir +
                              "/server.pem' -pubkey -noout > '" + leafKey + "'";
        if (std::system(command.c_str()) != 0)
            return;
        verifier = std::make_shared<base::CertificateVerifyMac>(server->keysDir);
        base::registerVerifier(verifier);
        handler = std::make_shared<AgentOSXHttpHandler>();
        base::registerHttpHandler(handler);
        ready = true;
    }
    // Teardown order: the HTTP handler is unregistered and released before the server stops, then
    // the temporary home is removed, ignoring any removal error.
    ~Environment() {
        base::registerHttpHandler(nullptr);
        handler.reset();
        server.reset();
        std::error_code error;
        std::filesystem::remove_all(home, error);
    }
    std::string home;
    std::unique_ptr<testsupport::TestServer> server;
    std::shared_ptr<base::CertificateVerifyMac> verifier;
    std::shared_ptr<AgentOSXHttpHandler> handler;
    std::string url;
    std::string leafKey;
    bool ready = false;
};

// A function-local static, so the server starts with the first benchmark that runs and is shared
// by every later one in the process.
Environment& environment() {
    static Environment env;
    return env;
}

// kRequests downloads per iteration, with pinning or without it (then the
// exchange runs on the calling thread).
void downloadLoop(benchmark::State& state, bool noPinning) {
    Environment& env = environment();
    if (!env.ready) {
        state.SkipWithError("test server not available");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            data::Bytes body;
            bool confirmed = false;
            // The sixth argument is noPinning. A single failed request marks the run as errored
            // and stops it, so no partial byte count is reported.
            if (!base::httpDownload(env.url, body, confirmed, false, false, noPinning, nullptr)) {
                state.SkipWithError("download failed");
                return;
            }
            bytes += body.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_HttpDownloadPinned(benchmark::State& state) {
    downloadLoop(state, false);
}

void BM_HttpDownloadUnpinned(benchmark::State& state) {
    downloadLoop(state, true);
}

// One pinned download (noPinning false) for the interleaved loop; it adds the body size to bytes
// only on success.
bool oursOnce(const Environment& env, size_t& bytes) {
    data::Bytes body;
    bool confirmed = false;
    if (!base::httpDownload(env.url, body, confirmed, false, false, false, nullptr))
        return false;
    bytes += body.size();
    return true;
}

bool libcurlOnce(const Environment& env, size_t& bytes);

// Both loops interleaved request by request, so that the load of a shared
// machine falls on both alike; the ratio of the summed times is printed.
double g_interleavedRatio = 0;
void BM_Interleaved(benchmark::State& state) {
    Environment& env = environment();
    if (!env.ready) {
        state.SkipWithError("test server not available");
        return;
    }
    // bytes counts the bodies from both loops, so the reported throughput covers twice the
    // requests of either side.
    size_t bytes = 0;
    for (auto _ : state) {
        std::chrono::duration<double> ours{0}, peer{0};
        for (int i = 0; i < kRequests; ++i) {
            // Each request is timed on its own, ours always just before the peer. With sums of 1.8
            // s and 1.6 s the ratio is 1.125.
            auto t0 = std::chrono::steady_clock::now();
            bool a = oursOnce(env, bytes);
            auto t1 = std::chrono::steady_clock::now();
            bool b = libcurlOnce(env, bytes);
            auto t2 = std::chrono::steady_clock::now();
            if (!a || !b) {
                state.SkipWithError("request failed");
                return;
            }
            ours += t1 - t0;
            peer += t2 - t1;
        }
        state.counters["ours_ms"] = ours.count() * 1000;
        state.counters["libcurl_ms"] = peer.count() * 1000;
        // With Iterations(1) this runs once, and main reads the stored value after all benchmarks
        // finish. It stays 0 if this benchmark was filtered out or skipped.
        g_interleavedRatio = ours.count() / peer.count();
        state.counters["ratio"] = g_interleavedRatio;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Like any download function, the peer keeps the body it receives.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<data::Bytes*>(user);
    body.insert(body.end(), data, data + size * count);
    // Returning the full size*count tells libcurl the data was taken; any other count makes it
    // abort the transfer with an error.
    return size * count;
}

// A fresh easy handle per call, so every request pays for a new connection and TLS handshake.
// bytes grows even when the request fails, but the result is true only for CURLE_OK together with
// HTTP 200.
bool libcurlOnce(const Environment& env, size_t& bytes) {
    CURL* curl = curl_easy_init();
    data::Bytes received;
    curl_easy_setopt(curl, CURLOPT_URL, env.url.c_str());
    // NOSIGNAL keeps libcurl from using signals for its timeouts, and CAINFO makes it trust the
    // test server's CA, so the pinned key is an extra check.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, env.server->caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, env.leafKey.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orbela Tandem Mac/2.20.8.0");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // The response code stays 0 when no response arrived, which fails the 200 check.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    bytes += received.size();
    return result == CURLE_OK && status == 200;
}

void BM_PlainLibcurlPinned(benchmark::State& state) {
    Environment& env = environment();
    if (!env.ready) {
        state.SkipWithError("test server not available");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            if (!libcurlOnce(env, bytes)) {
                state.SkipWithError("libcurl request failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Iterations(1) makes one run exactly kRequests downloads, and Repetitions(3) yields the median
// aggregate that RatioReporter keeps. Real time is measured because most of a request is spent
// waiting on the server rather than on this thread's CPU.
BENCHMARK(BM_HttpDownloadPinned)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_HttpDownloadUnpinned)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
// No repetitions here, so no median aggregate is recorded; its result reaches main only through
// g_interleavedRatio.
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PlainLibcurlPinned)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the median real time of each repeated benchmark by function name, in the benchmark's
    // own unit (milliseconds here). Errored runs are dropped, so a skipped benchmark yields no
    // ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Sets up libcurl's global state once, before any benchmark creates an easy handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.times.find("BM_HttpDownloadPinned");
    auto peer = reporter.times.find("BM_PlainLibcurlPinned");
    // Both medians must exist and the peer's must be positive to divide. For example, 900 ms
    // against 800 ms gives 1.125, within the printed goal of 1.15.
    if (ours != reporter.times.end() && peer != reporter.times.end() && peer->second > 0)
        std::printf("\n%d pinned GETs of 200 KiB: httpDownload %.1f ms, plain libcurl %.1f ms; "
                    "ratio (ours / libcurl, median) = %.3f (goal <= 1.15)\n",
                    kRequests, ours->second, peer->second, ours->second / peer->second);
    if (g_interleavedRatio > 0)
        std::printf("interleaved request by request: ratio (ours / libcurl) = %.3f\n",
                    g_interleavedRatio);
    benchmark::Shutdown();
    return 0;
}
