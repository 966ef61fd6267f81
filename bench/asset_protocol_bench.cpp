// What one request of the page costs: the lookup alone, and the whole answer with its
// decompression, for a small, a large and the largest files of the embedded table.
#include "platform/shell/asset_protocol.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using kestrix::assets::embedded;
using kestrix::assets::Entry;

const Entry& largest() {
    const auto entries = embedded().list();
    return *std::max_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.stored.size() < b.stored.size();
    });
}

void Find(benchmark::State& state) {
    const std::string_view path = largest().path;
    for (auto _ : state) {
        benchmark::DoNotOptimize(embedded().find(path));
    }
}
BENCHMARK(Find);

void ServeIndexPage(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrix::shell::serve_asset("/"));
    }
}
BENCHMARK(ServeIndexPage);

void ServeLargestFile(benchmark::State& state) {
    const std::string path(largest().path);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto served = kestrix::shell::serve_asset(path);
        bytes += served->body.size();
        benchmark::DoNotOptimize(served);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(path);
}
BENCHMARK(ServeLargestFile);

// The page's first load: every file decompressed once.
void DecodeWholeTable(benchmark::State& state) {
    for (auto _ : state) {
        for (const Entry& entry : embedded().list()) {
            benchmark::DoNotOptimize(embedded().get(entry.path));
        }
    }
}
BENCHMARK(DecodeWholeTable)->Unit(benchmark::kMillisecond);

} // namespace
