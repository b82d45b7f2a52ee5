#include "cell_store.h"

#include <algorithm>
#include <stdexcept>

#include "text_codec.h"

namespace velnara {

void CellStore::AddRows(int count) {
  if (count > 0) rows_.resize(rows_.size() + static_cast<size_t>(count), Row{end_, 0});
}

std::string& CellStore::WritableBlock() {
  // Texts set one by one go to a block of their own at the end, never into a
  // block taken over from a file.
  if (!last_block_writable_) {
    blocks_.push_back(Block{end_, {}, {}});
    last_block_writable_ = true;
  }
  return blocks_.back().texts;
}

void CellStore::Set(int row, std::string_view text) {
  if (text.size() > kMaxLineBytes) throw std::length_error("A text longer than 2 GiB");
  Row& r = rows_.at(static_cast<size_t>(row));
  WritableBlock().append(text);
  r.begin = end_;
  r.size = static_cast<uint32_t>(text.size());
  end_ += text.size();
}

void CellStore::AppendLines(FileText&& text, LineSpans&& lines) {
  const uint64_t start = end_;
  const uint32_t flag = text.encoding == TextEncoding::kWindows1251 ? kWindows1251 : 0;
  end_ += text.bytes.size();
  blocks_.push_back(Block{start, std::move(text.bytes), {}});
  last_block_writable_ = false;
  for (LineSpan& line : lines) {
    line.begin += start;
    line.size |= flag;
  }
  if (rows_.empty()) {
    rows_ = std::move(lines);
  } else {
    rows_.insert(rows_.end(), lines.begin(), lines.end());
  }
}

std::string_view CellStore::Bytes(const Row& row) const {
  const uint32_t size = row.size & ~kWindows1251;
  if (size == 0) return {};
  // A copy: the packed field may not be bound to a reference.
  const uint64_t begin = row.begin;
  // The last block that starts at or before the row's bytes.
  const auto it =
      std::upper_bound(blocks_.begin(), blocks_.end(), begin,
                       [](uint64_t offset, const Block& b) { return offset < b.start; });
  const Block& block = *(it - 1);
  return block.bytes().substr(static_cast<size_t>(begin - block.start), size);
}

std::string CellStore::Text(int row) const {
  const Row& r = rows_.at(static_cast<size_t>(row));
  std::string out;
  AppendDecoded(Bytes(r),
                (r.size & kWindows1251) ? TextEncoding::kWindows1251 : TextEncoding::kUtf8, out);
  return out;
}

std::string CellStore::TextPrefix(int row, size_t max_bytes, bool* cut) const {
  const Row& r = rows_.at(static_cast<size_t>(row));
  std::string_view bytes = Bytes(r);
  const bool windows1251 = (r.size & kWindows1251) != 0;
  // A Windows-1251 byte is one character of up to three UTF-8 bytes.
  const size_t source = std::min(bytes.size(), windows1251 ? max_bytes : max_bytes + 1);
  std::string out;
  AppendDecoded(bytes.substr(0, source),
                windows1251 ? TextEncoding::kWindows1251 : TextEncoding::kUtf8, out);
  *cut = source < bytes.size() || out.size() > max_bytes;
  out.resize(Utf8PrefixLength(out, max_bytes));
  return out;
}

}  // namespace velnara
