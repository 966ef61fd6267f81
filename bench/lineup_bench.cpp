// lineup answers on the thread of the event loop: three small reads and one short answer.
#include "base/log.hpp"
#include "native/commands/bodies.hpp"
#include "native/install/store.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Seeds a temporary folder, reached through LOCALAPPDATA, with three pointer files so that lineup
// finds both apps installed and one picked; the files are written once, outside the timed loop.
void BM_LineupBothInstalled(benchmark::State& state) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the path is a mutable string
    // passed through data().
    std::string dir = (std::filesystem::temp_directory_path() / "kestrix-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    kestrix::log::set_subscriber({});
    (void)kestrix::install::write_pointer(std::filesystem::path(dir) / "Skarnet/current.txt",
                                          "1.4.0");
    (void)kestrix::install::write_pointer(
        std::filesystem::path(dir) / "Corvane/Apps/Orlune/current.txt", "2.0.0");
    (void)kestrix::install::write_pointer(
        std::filesystem::path(dir) / "Corvane/Launcher/picked.txt", "orlune");
    // Each iteration reads the same files, unchanged since setup.
    for (auto _ : state) {
        auto reply = kestrix::commands::lineup();
        benchmark::DoNotOptimize(reply);
    }
    // Reached only after the loop; the early return above skips it because no folder was made.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LineupBothInstalled);

void BM_LogFilteredOut(benchmark::State& state) {
    // Neither directive names kestrix::commands, so the timed check is for a target the filter has
    // no rule of its own for.
    auto filter = kestrix::log::parse_filter("kestrix::install=warn,kestrix::apps=off").filter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.enabled(kestrix::log::Level::Info, "kestrix::commands"));
    }
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogFormatLine(benchmark::State& state) {
    const kestrix::log::Field fields[] = {{"pointer", "current.txt"},
                                          {"error", "No such file or directory"}};
    const kestrix::log::Record record{kestrix::log::Level::Warn, "kestrix::install",
                                      "nothing written yet; treating as absent", fields};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrix::log::format_line(record, true));
    }
}
BENCHMARK(BM_LogFormatLine);

} // namespace
