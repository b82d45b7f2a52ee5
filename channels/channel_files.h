// The two channel files: server.txt (the streaming server's host) and
// list.txt (one channel entry per line), read from the working directory.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "text_file.h"

namespace velnara {

inline constexpr const char* kServerFileName = "server.txt";
inline constexpr const char* kListFileName = "list.txt";

// The two operations of the channel list that loading needs.
class ChannelGrid {
 public:
  virtual ~ChannelGrid() = default;
  virtual void AddRow(int count) = 0;
  // `text` is UTF-8.
  virtual void SetCellText(int column, int row, std::string_view text) = 0;

  // A file's lines appended at once, one row each in column 0: `text` holds
  // their bytes and `lines` where each lies. This default goes row by row
  // through AddRow and SetCellText; a list that keeps its texts compactly
  // takes the bytes over as they are.
  virtual void AppendLines(FileText&& text, LineSpans&& lines);
};

// Sets `server_host` to the first line of server.txt, verbatim. On a failed
// open or read it throws IoError and leaves `server_host` as it was; a failed
// close throws after `server_host` is set.
void ReadServerHost(std::string& server_host, FileOps& ops = SystemFileOps(),
                    const std::string& path = kServerFileName);

// Appends one row per line of list.txt to `grid`, in file order, the line's
// text in column 0. A failure throws IoError; the rows appended before it
// stay.
void LoadChannelList(ChannelGrid& grid, FileOps& ops = SystemFileOps(),
                     const std::string& path = kListFileName);

// Reads server.txt and then list.txt, as the main window does when it is
// created. The first failure throws and ends the sequence: list.txt is not
// opened when server.txt failed.
void ReadChannelFiles(std::string& server_host, ChannelGrid& grid, FileOps& ops = SystemFileOps());

// ReadChannelFiles split in two: the files are read on a thread of this
// object's own from its construction on, and handed over later. The program
// starts one before it builds its windows, which takes long enough to read
// even a long list, and hands it over where the main window's create
// handler reads the files. The files are opened in the same order and
// under the same conditions, and the host, the rows and the failure thrown
// are those ReadChannelFiles gives; only the time of reading moves.
class ChannelFilesReader {
 public:
  explicit ChannelFilesReader(FileOps& ops = SystemFileOps());
  // Waits for the reading to end.
  ~ChannelFilesReader();
  ChannelFilesReader(const ChannelFilesReader&) = delete;
  ChannelFilesReader& operator=(const ChannelFilesReader&) = delete;

  // Waits for the reading to end, then sets `server_host` and appends the
  // rows to `grid` as ReadChannelFiles does, and throws its failure. Once
  // only: a second call throws std::logic_error. Where no thread could be
  // started, the files are read here.
  void HandOver(std::string& server_host, ChannelGrid& grid);

  // The files as read, before they are handed over.
  struct Texts;

 private:
  std::unique_ptr<Texts> texts_;
  std::thread thread_;
  bool handed_over_ = false;
};

}  // namespace velnara
