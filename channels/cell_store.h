// Compact storage for the texts of the channel list: the files' bytes kept as
// they were read, one 12-byte record per row, decoded only when a row is
// read, so a million rows are a few allocations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text_file.h"

namespace velnara {

class CellStore {
 public:
  int RowCount() const { return static_cast<int>(rows_.size()); }
  void AddRows(int count);
  // `text` is UTF-8. Replacing a row's text leaves its old bytes unused.
  void Set(int row, std::string_view text);
  // Takes over a file's bytes; its lines become rows at the end.
  void AppendLines(FileText&& text, LineSpans&& lines);

  // A row's bytes as the file held them (UTF-8 or Windows-1251): the ASCII
  // markers and digits of a channel number read the same in both.
  std::string_view RawBytes(int row) const { return Bytes(rows_.at(static_cast<size_t>(row))); }

  // A row's whole text, as UTF-8.
  std::string Text(int row) const;
  // At most `max_bytes` of a row's text as UTF-8, cut at a character;
  // `*cut` tells whether anything was left out.
  std::string TextPrefix(int row, size_t max_bytes, bool* cut) const;

 private:
  // A row's bytes: where they lie in the blocks taken end to end, how many,
  // and (top bit of size) whether they are Windows-1251 rather than UTF-8.
  using Row = LineSpan;
  static constexpr uint32_t kWindows1251 = 0x80000000u;
  struct Block {
    uint64_t start;     // offset of the block's first byte
    FileBytes file;     // a file's bytes, taken over whole,
    std::string texts;  // or texts set one by one
    std::string_view bytes() const { return file.size() > 0 ? file.view() : texts; }
  };
  std::string_view Bytes(const Row& row) const;
  std::string& WritableBlock();

  std::vector<Block> blocks_;
  LineSpans rows_;
  uint64_t end_ = 0;  // offset past the last block
  bool last_block_writable_ = false;
};

}  // namespace velnara
