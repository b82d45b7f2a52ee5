// Compact storage for the texts of the channel list: one buffer for all texts
// and one small record per row, so a million rows are a few allocations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnara::ui {

class CellStore {
 public:
  int RowCount() const { return static_cast<int>(rows_.size()); }
  void AddRows(int count);
  // Rows are usually filled in order; replacing an earlier row's text leaves
  // its old bytes unused in the buffer until the store is cleared.
  void Set(int row, std::string_view text);
  std::string_view Get(int row) const;
  void Clear();
  size_t BufferBytes() const { return text_.capacity(); }

 private:
  struct Row {
    uint64_t begin;
    uint32_t size_low;   // low 32 bits of the size
    uint32_t size_high;  // high bits; texts over 4 GiB are not expected
  };
  std::string text_;
  std::vector<Row> rows_;
};

}  // namespace velnara::ui
