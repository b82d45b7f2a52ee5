// File operations over files held in memory, for fuzzing and benchmarks.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "text_file.h"

namespace velnara::testing {

class MemoryFileOps : public FileOps {
 public:
  std::map<std::string, std::string> files;
  size_t chunk = 1 << 30;  // bytes handed out per read at most

  int Open(const std::string& path, int* fd) override {
    const auto it = files.find(path);
    if (it == files.end()) return ENOENT;
    current_ = &it->second;
    offset_ = 0;
    *fd = 3;
    return 0;
  }
  int Read(int, char* buffer, size_t size, size_t* got) override {
    *got = std::min({size, chunk, current_->size() - offset_});
    std::memcpy(buffer, current_->data() + offset_, *got);
    offset_ += *got;
    return 0;
  }
  int Close(int) override { return 0; }
  size_t SizeHint(int) override { return current_->size(); }

 private:
  const std::string* current_ = nullptr;
  size_t offset_ = 0;
};

}  // namespace velnara::testing
