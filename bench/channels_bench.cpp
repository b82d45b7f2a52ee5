// Loading a million-line list.txt and building player addresses, beside a
// plain memchr line count over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "cell_store.h"
#include "channel_files.h"
#include "channel_list_gen.h"
#include "memory_file_ops.h"
#include "player_address.h"

namespace {

constexpr int kLines = 1'000'000;

// Built on the first call and shared by each benchmark after that. The benchmarks call it before
// their timing loops, so generating the million lines is not timed.
const std::string& ListBytes() {
  static const std::string bytes = velnara::bench::GenerateChannelList(kLines);
  return bytes;
}

// A plain in-memory list on the list's own storage.
class PlainList : public velnara::ChannelGrid {
 public:
  void AddRow(int count) override { cells.AddRows(count); }
  void SetCellText(int, int row, std::string_view text) override { cells.Set(row, text); }
  // Overrides the row-by-row default, so loading measures the handover of the whole buffer and not
  // a million virtual calls.
  void AppendLines(velnara::FileText&& text, velnara::LineSpans&& lines) override {
    cells.AppendLines(std::move(text), std::move(lines));
  }
  velnara::CellStore cells;
};

void BM_MemchrLineCount(benchmark::State& state) {
  const std::string& bytes = ListBytes();
  for (auto _ : state) {
    size_t lines = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    // memchr gives null when no newline is left, which ends the loop. Stepping past each hit keeps
    // it from being found again; after a final newline p equals end and the search covers zero
    // bytes. For "a\nb\n" the count is 2.
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond);

void BM_LoadChannelList(benchmark::State& state) {
  velnara::testing::MemoryFileOps ops;
  ops.files["list.txt"] = ListBytes();
  for (auto _ : state) {
    // A new list for each iteration, so rows do not pile up from one load to the next. Its
    // destruction falls inside the timed loop too.
    PlainList list;
    velnara::LoadChannelList(list, ops);
    benchmark::DoNotOptimize(list.cells.RowCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ListBytes().size()));
}
BENCHMARK(BM_LoadChannelList)->Unit(benchmark::kMillisecond);

void BM_BuildPlayerAddress(benchmark::State& state) {
  velnara::testing::MemoryFileOps ops;
  ops.files["list.txt"] = ListBytes();
  PlainList list;
  velnara::LoadChannelList(list, ops);
  // The entries as the list hands them out: decoded, one by one.
  std::vector<std::string> entries;
  // Decoding is done before the timed loop, so only the building of addresses is measured.
  for (int i = 0; i < list.cells.RowCount(); ++i) entries.push_back(list.cells.Text(i));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velnara::BuildPlayerAddress(entries[i], "192.168.100.200"));
    // Starts again at the first entry once the last is used, as the library may run more
    // iterations than there are entries.
    if (++i == entries.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildPlayerAddress);

// Keeps each benchmark's time per iteration, for the ratio at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A later run under the same name replaces the earlier one. The time is in the benchmark's
      // own unit; the two that are divided in main both use milliseconds, so their ratio needs no
      // conversion.
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
      // The counter exists only where a benchmark called SetItemsProcessed; the others get 0.
      rates[run.benchmark_name()] = run.counters.count("items_per_second")
                                        ? double(run.counters.at("items_per_second"))
                                        : 0.0;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times;
  // A filter on the command line can leave either benchmark out, and at() would then throw.
  if (t.count("BM_LoadChannelList") && t.count("BM_MemchrLineCount")) {
    std::cout << "list.txt: " << kLines << " lines, " << ListBytes().size() << " bytes\n"
              << "load / memchr line count: "
              << t.at("BM_LoadChannelList") / t.at("BM_MemchrLineCount") << " (goal <= 4)\n";
  }
  if (reporter.rates.count("BM_BuildPlayerAddress")) {
    std::cout << "addresses per second: " << reporter.rates.at("BM_BuildPlayerAddress") / 1e6
              << " million (goal >= 5)\n";
  }
  benchmark::Shutdown();
}
