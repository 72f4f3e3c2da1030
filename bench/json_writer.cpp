// The JSON writer against jansson's json_dumps (indent 1) on a document shaped
// like the download-cache index, and the deep copy of that Var tree against
// jansson's json_deep_copy. Prints the ratios (peer time / our time; > 1 means
// ours is faster).
#include <benchmark/benchmark.h>
#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "data/Json.h"

using data::Var;

namespace {

// Number of entries in the cached_items array of both documents.
constexpr int kEntries = 10000;

// Derives a 40-character lowercase hex name from the index by a fixed multiply-and-add mix. The
// same i always gives the same name, so both documents hold identical strings.
std::string entryName(int i) {
    static const char hex[] = "0123456789abcdef";
    std::string name;
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(i);
    for (int k = 0; k < 40; ++k) {
        x = x * 16777619u + 0x9e3779b9u;
        // Bits 11 to 14 of the running state pick each digit.
        name += hex[(x >> 11) & 15];
    }
    return name;
}

std::string entryUrl(int i) {
    return "https://download.orbela.localhost/production/ot/data/resource-" + std::to_string(i) +
           "/ot-supported-devices.xml?lang=en&rev=" + std::to_string(i * 7);
}

// Cycles through four texts by i % 4, one of them with embedded double quotes, so both writers
// must escape some values.
const char* lastModified(int i) {
    static const char* texts[] = {"Wed, 21 Oct 2015 07:28:00 GMT", "Mon, 01 Jan 2024 00:00:00 GMT",
                                  "", "Fri, 13 Sep 2024 \"quoted\" 12:00:00 GMT"};
    return texts[i % 4];
}

// {"cached_items": [{"file_size", "identifier", "last_modified", "name"}, ...]}
const Var& indexVar() {
    // Built once on first call and never freed, so the tree outlives every benchmark that reads
    // it.
    static const Var* doc = [] {
        auto* root = new Var(Var::Dict);
        Var& items = root->member("cached_items");
        items = Var(Var::Array);
        for (int i = 0; i < kEntries; ++i) {
            Var entry(Var::Dict);
            // i=2 gives 1074; the largest, i=9999, gives 370963.
            entry.member("file_size") = Var(static_cast<long long>(1000 + i * 37));
            entry.member("identifier") = entryUrl(i);
            entry.member("last_modified") = lastModified(i);
            entry.member("name") = entryName(i);
            items.append(std::move(entry));
        }
        return root;
    }();
    return *doc;
}

json_t* indexJansson() {
    // Holds the same content as indexVar, built once and kept for the life of the process.
    static json_t* doc = [] {
        json_t* root = json_object();
        json_t* items = json_array();
        for (int i = 0; i < kEntries; ++i) {
            json_t* entry = json_object();
            // Inserted in key order, so both writers print the same member order.
            json_object_set_new(entry, "file_size", json_integer(1000 + i * 37));
            json_object_set_new(entry, "identifier", json_string(entryUrl(i).c_str()));
            json_object_set_new(entry, "last_modified", json_string(lastModified(i)));
            json_object_set_new(entry, "name", json_string(entryName(i).c_str()));
            json_array_append_new(items, entry);
        }
        json_object_set_new(root, "cached_items", items);
        return root;
    }();
    return doc;
}

void BM_WriterVarToJson(benchmark::State& state) {
    const Var& doc = indexVar();
    // out is reused across iterations; the byte count reported afterwards uses its size after the
    // last write.
    data::Bytes out;
    for (auto _ : state) {
        data::varToJson(doc, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_WriterVarToJson)->Unit(benchmark::kMillisecond);

void BM_WriterJanssonDumps(benchmark::State& state) {
    json_t* doc = indexJansson();
    size_t size = 0;
    for (auto _ : state) {
        // json_dumps returns a newly allocated string that the caller frees, so its allocation and
        // release are part of each timed iteration.
        char* text = json_dumps(doc, JSON_INDENT(1));
        size = std::strlen(text);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_WriterJanssonDumps)->Unit(benchmark::kMillisecond);

void BM_CopyVarDeepCopy(benchmark::State& state) {
    const Var& doc = indexVar();
    for (auto _ : state) {
        // The copy is destroyed at the end of each iteration, so, like the json_decref in the
        // jansson peer, its release is timed along with the copy.
        Var copy(doc);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_CopyVarDeepCopy)->Unit(benchmark::kMillisecond);

void BM_CopyJanssonDeepCopy(benchmark::State& state) {
    json_t* doc = indexJansson();
    for (auto _ : state) {
        json_t* copy = json_deep_copy(doc);
        benchmark::DoNotOptimize(copy);
        json_decref(copy);
    }
}
BENCHMARK(BM_CopyJanssonDeepCopy)->Unit(benchmark::kMillisecond);

// Remembers the CPU time per iteration of each benchmark to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Uses colour output only when stdout is a terminal.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    // Keeps the per-iteration CPU time by full benchmark name. With repetitions, the last run of a
    // name would overwrite the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

// Prints peer time divided by ours, so above 1 means ours is faster: jansson at 12 ms against ours
// at 8 ms prints 1.50. Nothing is printed when either name is missing or our time is not positive.
void printRatio(const RatioReporter& reporter, const char* label, const std::string& ours,
                const std::string& peer) {
    auto a = reporter.times.find(ours);
    auto b = reporter.times.find(peer);
    if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0)
        return;
    std::printf("%s: %.2f (%s %.3f ms, %s %.3f ms)\n", label, b->second / a->second, peer.c_str(),
                b->second, ours.c_str(), a->second);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds both static documents before any benchmark runs, so the first timed iteration of each
    // does not include the build.
    indexVar();
    indexJansson();
    data::Bytes sample;
    // One untimed write gives the document size printed before the runs.
    data::varToJson(indexVar(), sample);
    std::printf("document: %d entries, %zu bytes as written\n", kEntries, sample.size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio = jansson CPU time / our CPU time (>= 1.0: ours at least as fast)\n");
    printRatio(reporter, "JSON writer ratio (json_dumps indent 1 / varToJson)",
               "BM_WriterVarToJson", "BM_WriterJanssonDumps");
    printRatio(reporter, "deep copy ratio (json_deep_copy / Var copy)", "BM_CopyVarDeepCopy",
               "BM_CopyJanssonDeepCopy");
    benchmark::Shutdown();
    return 0;
}
