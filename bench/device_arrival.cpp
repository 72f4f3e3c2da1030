// Cost of one device-arrival check against a supported list of 1,000 records:
// the copy of the list under its mutex plus the search, as the USB callback
// does it, next to the bare search over the same records (the floor).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/DeviceFilterHandler.h"
#include "agent/DeviceListReader.h"
#include "agent/UsbDeviceWatch.h"
#include "base/HttpRequest.h"
#include "xml/XmlToVar.h"

namespace {

constexpr int kRecords = 1000;

std::string thousandRecordDocument() {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<device-set>\n<Revision-version>500"
        "</Revision-version>\n<devices>\n";
    char buffer[320];
    for (int i = 0; i < kRecords / 2; ++i) {
        text += "<device><model>Model " + std::to_string(i) + "</model><variants>";
        for (int mode = 0; mode < 2; ++mode) {
            std::snprintf(
                buffer, sizeof buffer,
                "<variant><identification><vendorID>0x%04x</vendorID><productID>0x%04x</productID>"
                "<typeID>TYPE-%d</typeID></identification><brxtsupport>true</brxtsupport></"
                "variant>",
                0x1000 + i % 50, (i * 2 + mode) & 0xFFF, i);
            text += buffer;
        }
        text += "</variants></device>\n";
    }
    return text + "</devices>\n</device-set>\n";
}

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/ot-bench-device-XXXXXX";
        home = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        document = thousandRecordDocument();
        agent::UpdaterTiming timing;
        timing.startDelay = std::chrono::microseconds(0);
        base::setDownloadServerBase("https://bench.tavo.localhost:9");
        std::string body = document;
        handler = std::make_unique<agent::DeviceFilterHandler>(
            timing, [body](const std::string&, data::Bytes& out, bool& confirmed, bool, bool, bool,
                           std::string*, const std::atomic<bool>*) {
                out.assign(body.begin(), body.end());
                confirmed = true;
                return true;
            });
        for (int i = 0; i < 5000 && handler->copySupportedDevices().size() != kRecords; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        records = handler->copySupportedDevices();
    }
    std::string home;
    std::string document;
    std::unique_ptr<agent::DeviceFilterHandler> handler;
    std::vector<agent::DeviceIdentification> records;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

// The whole check for a device that matches no record: every record is compared.
void BM_ArrivalCheck_Unknown(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.records.size() != kRecords)
        state.SkipWithError("list not filled");
    for (auto _ : state)
        agent::handleDeviceArrival(*f.handler, nullptr, 0x9999, 0x4ee1);
    state.SetLabel(std::to_string(f.records.size()) + " records");
}
BENCHMARK(BM_ArrivalCheck_Unknown);

// The floor: the same search over a list the caller already holds, no copy.
void BM_SearchOnly_Unknown(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        bool found = false;
        for (const agent::DeviceIdentification& record : f.records)
            if (agent::matches(record, 0x9999, 0x4ee1)) {
                found = true;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SearchOnly_Unknown);

// Reading the 1,000-record document into records (once per list update).
void BM_ReadSupportedList(benchmark::State& state) {
    Fixture& f = fixture();
    data::Bytes bytes(f.document.begin(), f.document.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(agent::readSupportedDevices(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadSupportedList);

} // namespace

BENCHMARK_MAIN();
