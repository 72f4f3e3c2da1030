// Download cache: store and lookup per second with 10, 100 and 1,000 entries
// in the index. Every call re-reads (and a store rewrites) the whole index, so
// the cost grows with the entry count; the peer is a bare read of the same
// index file (jansson parse), to show how much of the cost the index is.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <jansson.h>
#include <string>
#include <unistd.h>

#include "base/PlatformCacheHandler.h"

namespace {

struct CacheFolder {
    explicit CacheFolder(int entries) {
        char pattern[] = "/tmp/ot-bench-cache-XXXXXX";
        path = ::mkdtemp(pattern);
        cache = std::make_unique<base::PlatformCacheHandler>(path);
        data::Bytes content(4096, 'x');
        for (int i = 0; i < entries; ++i)
            cache->store(url(i), content, "Mon, 01 Jan 2024 00:00:00 GMT");
    }
    ~CacheFolder() {
        cache.reset();
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    static std::string url(int i) {
        return "https://downloads.tavomobile.com/production/ot/data/file-" + std::to_string(i) +
               ".xml";
    }
    std::string path;
    std::unique_ptr<base::PlatformCacheHandler> cache;
};

void BM_CacheStore(benchmark::State& state) {
    CacheFolder folder(static_cast<int>(state.range(0)));
    data::Bytes content(4096, 'y');
    int i = 0;
    for (auto _ : state) {
        bool ok = folder.cache->store(CacheFolder::url(i++ % static_cast<int>(state.range(0))),
                                      content, "Tue, 02 Jan 2024 00:00:00 GMT");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CacheLookup(benchmark::State& state) {
    CacheFolder folder(static_cast<int>(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        data::Bytes content;
        std::string lastModified;
        bool ok = folder.cache->lookup(CacheFolder::url(i++ % static_cast<int>(state.range(0))),
                                       content, lastModified);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

// Peer: parsing the same index file with jansson alone.
void BM_IndexParseJansson(benchmark::State& state) {
    CacheFolder folder(static_cast<int>(state.range(0)));
    std::string index = folder.cache->indexPath();
    for (auto _ : state) {
        json_error_t error;
        json_t* root = json_load_file(index.c_str(), 0, &error);
        benchmark::DoNotOptimize(root);
        json_decref(root);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CacheStore)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheLookup)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexParseJansson)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
