// Work on a large text shared out among the machine's cores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace velnara {

// How many parts `bytes` of work are cut into: one below 16 MiB, then one a
// core, at most eight, none under 8 MiB.
inline size_t Parts(size_t bytes) {
  constexpr size_t kPartBytes = size_t{16} << 20;
  if (bytes < kPartBytes) return 1;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({cores, size_t{8}, bytes / (kPartBytes / 2)}));
}

// Runs work(0) ... work(parts - 1), each on a thread of its own (the first on
// this one; a part whose thread cannot be made runs here too), and rethrows
// the exception of the first part that threw.
template <typename Work>
void InParallel(size_t parts, const Work& work) {
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](size_t i) {
    try {
      work(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<size_t> here{0};
  for (size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  for (size_t i : here) run(i);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace velnara
