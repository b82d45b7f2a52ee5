#include "cell_store.h"

#include <stdexcept>

namespace velnara::ui {

void CellStore::AddRows(int count) {
  if (count > 0) rows_.resize(rows_.size() + static_cast<size_t>(count), Row{text_.size(), 0, 0});
}

void CellStore::Set(int row, std::string_view text) {
  Row& r = rows_.at(static_cast<size_t>(row));
  const uint64_t old_size = (static_cast<uint64_t>(r.size_high) << 32) | r.size_low;
  // The row's text is the last in the buffer: write over it in place.
  if (r.begin + old_size == text_.size()) text_.resize(r.begin);
  r.begin = text_.size();
  text_.append(text);
  r.size_low = static_cast<uint32_t>(text.size());
  r.size_high = static_cast<uint32_t>(static_cast<uint64_t>(text.size()) >> 32);
}

std::string_view CellStore::Get(int row) const {
  const Row& r = rows_.at(static_cast<size_t>(row));
  const uint64_t size = (static_cast<uint64_t>(r.size_high) << 32) | r.size_low;
  // An empty row's begin may lie past a text rewritten in place since.
  if (size == 0) return {};
  return std::string_view(text_).substr(r.begin, size);
}

void CellStore::Clear() {
  text_.clear();
  rows_.clear();
}

}  // namespace velnara::ui
