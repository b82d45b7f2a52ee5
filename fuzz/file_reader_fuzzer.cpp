// Fuzzes reading list.txt and server.txt: the reading rules, the decoding and
// the loading into the list, with the file handed out in varying pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cell_store.h"
#include "channel_files.h"
#include "io_error.h"
#include "memory_file_ops.h"
#include "text_codec.h"

namespace {

class CountingGrid : public velnara::ChannelGrid {
 public:
  void AddRow(int count) override { rows.resize(rows.size() + static_cast<size_t>(count)); }
  void SetCellText(int column, int row, std::string_view text) override {
    if (column != 0 || row < 0 || static_cast<size_t>(row) >= rows.size()) std::abort();
    rows[static_cast<size_t>(row)] = text;
  }
  std::vector<std::string> rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  velnara::testing::MemoryFileOps ops;
  ops.chunk = 1 + data[0] % 64;  // the first byte chooses the read size
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ops.files["server.txt"] = bytes;
  ops.files["list.txt"] = bytes;
  std::string host;
  CountingGrid grid;
  velnara::ReadChannelFiles(host, grid, ops);
  // Every row and the host are valid UTF-8, and no row holds a line end.
  if (!velnara::IsValidUtf8(host)) std::abort();
  for (const std::string& row : grid.rows) {
    if (!velnara::IsValidUtf8(row) || row.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (!grid.rows.empty() && grid.rows.front() != host) std::abort();
  // The list's own storage, which keeps the bytes as read, gives the same rows,
  // whole and as prefixes.
  velnara::FileText text = velnara::ReadFileText(ops, "list.txt");
  velnara::LineSpans lines = velnara::SplitLines(text, true);
  velnara::CellStore store;
  store.AppendLines(std::move(text), std::move(lines));
  if (static_cast<size_t>(store.RowCount()) != grid.rows.size()) std::abort();
  for (int i = 0; i < store.RowCount(); ++i) {
    const std::string& row = grid.rows[static_cast<size_t>(i)];
    if (store.Text(i) != row) std::abort();
    bool cut = false;
    const std::string prefix = store.TextPrefix(i, data[0] % 16, &cut);
    if (!velnara::IsValidUtf8(prefix) || row.compare(0, prefix.size(), prefix) != 0 ||
        cut != (prefix.size() < row.size())) {
      std::abort();
    }
  }
  return 0;
}
