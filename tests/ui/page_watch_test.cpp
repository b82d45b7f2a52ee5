// When a channel loads in a new web process because the one before has
// grown with the pages it took in.
#include "browser/page_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace velnara::ui {
namespace {

// The first load that renews, of `loads` with the memory `memory(load)`
// (loads counted from 1), or none.
std::optional<unsigned> FirstRenewal(unsigned loads,
                                     const std::function<std::uint64_t(unsigned)>& memory) {
  ProcessRenewal renewal;
  for (unsigned load = 1; load <= loads; ++load) {
    if (renewal.RenewBeforeLoad(memory(load))) return load;
  }
  return std::nullopt;
}

TEST(ProcessRenewal, OnlyAProcessThatGrewAfterItsFirstLoads) {
  constexpr unsigned kAfter = ProcessRenewal::kLoadsBeforeRenewal;
  constexpr std::uint64_t kGrowth = ProcessRenewal::kGrowthMB;
  struct Case {
    const char* what;
    std::function<std::uint64_t(unsigned)> memory;
    std::optional<unsigned> renews;
  };
  for (const Case& c : {
           Case{"level", [](unsigned) { return 200u; }, std::nullopt},
           Case{"grown within the bound",
                [](unsigned load) { return load < 50 ? 200u : 200 + kGrowth; }, std::nullopt},
           Case{"grown early: renewed only past the first loads",
                [](unsigned load) { return load < 10 ? 200u : 201 + kGrowth; }, kAfter + 1},
           Case{"grown late",
                [](unsigned load) { return load < kAfter * 2 ? 200u : 201 + kGrowth; }, kAfter * 2},
           // Its lowest size counts, wherever it was seen: the size swings
           // as the page's objects are collected.
           Case{"swinging, lowest seen late",
                [](unsigned load) -> std::uint64_t {
                  return load == kAfter + 50 ? 180 : load % 2 ? 195 : 205;
                },
                kAfter + 52},
           Case{"not known", [](unsigned) { return 0u; }, std::nullopt},
           Case{"known only late",
                [](unsigned load) -> std::uint64_t {
                  return load < kAfter * 2 ? 0 : 200 + (load - kAfter * 2);
                },
                kAfter * 2 + kGrowth + 1},
       }) {
    EXPECT_EQ(FirstRenewal(1000, c.memory), c.renews) << c.what;
  }
}

TEST(ProcessRenewal, ANewProcessCountsAfresh) {
  ProcessRenewal renewal;
  for (unsigned load = 1; load <= ProcessRenewal::kLoadsBeforeRenewal; ++load) {
    EXPECT_FALSE(renewal.RenewBeforeLoad(load < 10 ? 200 : 300));
  }
  EXPECT_TRUE(renewal.RenewBeforeLoad(300));
  renewal.NewProcess();
  for (unsigned load = 1; load <= ProcessRenewal::kLoadsBeforeRenewal; ++load) {
    EXPECT_FALSE(renewal.RenewBeforeLoad(load < 10 ? 200 : 300)) << load;
  }
}

}  // namespace
}  // namespace velnara::ui
