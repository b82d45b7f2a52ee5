#include "channel_files.h"

#include <climits>
#include <stdexcept>

namespace velnara {

void ChannelGrid::AppendLines(FileText&& text, LineSpans&& lines) {
  int row = 1;
  for (const LineSpan line : lines) {
    AddRow(1);
    SetCellText(0, row - 1, DecodeLine(text, line));
    ++row;
  }
}

void ReadServerHost(std::string& server_host, FileOps& ops, const std::string& path) {
  FileText text = ReadFileText(ops, path);
  if (text.status.read_error == 0) {
    const LineSpans lines = SplitLines(text, /*complete=*/true);
    server_host = lines.empty() ? std::string() : DecodeLine(text, lines.front());
  }
  text.status.ThrowIfFailed();
}

void LoadChannelList(ChannelGrid& grid, FileOps& ops, const std::string& path) {
  FileText text = ReadFileText(ops, path);
  const FileStatus status = text.status;
  // A read that failed inside a line leaves that line out: the rows before it stay.
  LineSpans lines = SplitLines(text, /*complete=*/status.read_error == 0);
  if (lines.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("Too many lines");
  grid.AppendLines(std::move(text), std::move(lines));
  status.ThrowIfFailed();
}

void ReadChannelFiles(std::string& server_host, ChannelGrid& grid, FileOps& ops) {
  ReadServerHost(server_host, ops);
  LoadChannelList(grid, ops);
}

}  // namespace velnara
