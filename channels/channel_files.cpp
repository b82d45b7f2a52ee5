#include "channel_files.h"

namespace velnara {

void ReadServerHost(std::string& server_host, FileOps& ops, const std::string& path) {
  const FileText text = ReadFileText(ops, path);
  if (text.read_error == 0) {
    std::string first;
    ForEachLine(text, /*complete=*/true, [&first](std::string_view line) {
      first = line;
      return false;
    });
    server_host = std::move(first);
  }
  text.ThrowIfFailed();
}

void LoadChannelList(ChannelGrid& grid, FileOps& ops, const std::string& path) {
  const FileText text = ReadFileText(ops, path);
  int row = 1;
  ForEachLine(text, /*complete=*/text.read_error == 0, [&](std::string_view line) {
    grid.AddRow(1);
    grid.SetCellText(0, row - 1, line);
    ++row;
    return true;
  });
  text.ThrowIfFailed();
}

void ReadChannelFiles(std::string& server_host, ChannelGrid& grid, FileOps& ops) {
  ReadServerHost(server_host, ops);
  LoadChannelList(grid, ops);
}

}  // namespace velnara
