// Loading a million-line list.txt and building player addresses, beside a
// plain memchr line count over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "channel_files.h"
#include "channel_list_gen.h"
#include "memory_file_ops.h"
#include "player_address.h"

namespace {

constexpr int kLines = 1'000'000;

const std::string& ListBytes() {
  static const std::string bytes = velnara::bench::GenerateChannelList(kLines);
  return bytes;
}

// A plain in-memory list: all texts in one buffer, one offset per row.
class CompactList : public velnara::ChannelGrid {
 public:
  void AddRow(int count) override { ends_.resize(ends_.size() + static_cast<size_t>(count), text_.size()); }
  void SetCellText(int, int row, std::string_view text) override {
    // Rows are filled in order, so the text goes at the end of the buffer.
    text_.append(text);
    ends_[static_cast<size_t>(row)] = text_.size();
  }
  std::string_view Row(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  size_t size() const { return ends_.size(); }

 private:
  std::string text_;
  std::vector<size_t> ends_;
};

void BM_MemchrLineCount(benchmark::State& state) {
  const std::string& bytes = ListBytes();
  for (auto _ : state) {
    size_t lines = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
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
    CompactList list;
    velnara::LoadChannelList(list, ops);
    benchmark::DoNotOptimize(list.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ListBytes().size()));
}
BENCHMARK(BM_LoadChannelList)->Unit(benchmark::kMillisecond);

void BM_BuildPlayerAddress(benchmark::State& state) {
  velnara::testing::MemoryFileOps ops;
  ops.files["list.txt"] = ListBytes();
  CompactList list;
  velnara::LoadChannelList(list, ops);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velnara::BuildPlayerAddress(list.Row(i), "192.168.100.200"));
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildPlayerAddress);

// Keeps each benchmark's time per iteration, for the ratio at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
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
