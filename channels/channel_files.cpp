/*
 * Loading runs in two steps: the files are first read and split into lines in memory, then applied
 * to the caller's host string and grid. Failures met while reading are kept as a status or an
 * exception and thrown only in the second step, at the point where a direct read would have thrown
 * them. That lets the first step run on another thread, while the host and the grid are touched
 * only by the caller's thread.
 */
#include "channel_files.h"

#include <climits>
#include <stdexcept>
#include <system_error>

namespace velnara {

void ChannelGrid::AppendLines(FileText&& text, LineSpans&& lines) {
  int row = 1;
  for (const LineSpan line : lines) {
    // The row is added first, so that the cell exists when its text is set.
    AddRow(1);
    SetCellText(0, row - 1, DecodeLine(text, line));
    ++row;
  }
}

namespace {

// A channel file as read and split into lines.
struct FileLines {
  FileText text;
  LineSpans lines;
};

// server.txt: no lines after a failed read.
FileLines ReadServerText(FileOps& ops, const std::string& path) {
  FileLines server{ReadFileText(ops, path), {}};
  if (server.text.status.read_error == 0) server.lines = SplitLines(server.text, /*complete=*/true);
  return server;
}

// An empty file gives an empty host, while a failed read leaves the old one. The status is checked
// last, so a close error is thrown with the host already set.
void SetServerHost(std::string& server_host, const FileLines& server) {
  if (server.text.status.read_error == 0) {
    server_host =
        server.lines.empty() ? std::string() : DecodeLine(server.text, server.lines.front());
  }
  server.text.status.ThrowIfFailed();
}

bool Failed(const FileStatus& status) { return status.read_error != 0 || status.close_error != 0; }

FileLines ReadListText(FileOps& ops, const std::string& path) {
  FileLines list{ReadFileText(ops, path), {}};
  // A read that failed inside a line leaves that line out: the rows before it stay.
  list.lines = SplitLines(list.text, /*complete=*/list.text.status.read_error == 0);
  return list;
}

void AppendList(ChannelGrid& grid, FileLines&& list) {
  // Rows are numbered with int; the check comes before the grid is changed.
  if (list.lines.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("Too many lines");
  // Copied because the text is moved into the grid on the next line, and the status is thrown only
  // after the rows are in.
  const FileStatus status = list.text.status;
  grid.AppendLines(std::move(list.text), std::move(list.lines));
  status.ThrowIfFailed();
}

}  // namespace

void ReadServerHost(std::string& server_host, FileOps& ops, const std::string& path) {
  SetServerHost(server_host, ReadServerText(ops, path));
}

void LoadChannelList(ChannelGrid& grid, FileOps& ops, const std::string& path) {
  AppendList(grid, ReadListText(ops, path));
}

// Written by Read and used by HandOver without a lock: the join between them is what makes this
// correct.
struct ChannelFilesReader::Texts {
  explicit Texts(FileOps& file_ops) : ops(file_ops) {}

  // Reads server.txt and, when that went without a failure, list.txt. What
  // is thrown is kept for the hand-over.
  void Read() {
    try {
      server = ReadServerText(ops, kServerFileName);
    } catch (...) {
      // An exception leaving the thread's function would end the program, so it is stored here.
      server_error = std::current_exception();
      return;
    }
    if (Failed(server.text.status)) return;
    try {
      list = ReadListText(ops, kListFileName);
    } catch (...) {
      list_error = std::current_exception();
    }
  }

  void HandOver(std::string& server_host, ChannelGrid& grid) {
    // The order matters: a server failure of either kind throws before the list is looked at, so
    // the grid stays unchanged.
    if (server_error) std::rethrow_exception(server_error);
    SetServerHost(server_host, server);
    if (list_error) std::rethrow_exception(list_error);
    AppendList(grid, std::move(list));
  }

  FileOps& ops;
  FileLines server;
  std::exception_ptr server_error;
  FileLines list;
  std::exception_ptr list_error;
};

void ReadChannelFiles(std::string& server_host, ChannelGrid& grid, FileOps& ops) {
  ChannelFilesReader::Texts texts(ops);
  texts.Read();
  texts.HandOver(server_host, grid);
}

ChannelFilesReader::ChannelFilesReader(FileOps& ops) : texts_(std::make_unique<Texts>(ops)) {
  try {
    // The thread holds a plain pointer to the Texts, which stays valid because the destructor
    // joins before texts_ is freed.
    thread_ = std::thread([texts = texts_.get()] { texts->Read(); });
  } catch (const std::system_error&) {
    // No thread to be had: HandOver reads the files itself.
  }
}

ChannelFilesReader::~ChannelFilesReader() {
  // Destroying a std::thread that is still joinable would call std::terminate.
  if (thread_.joinable()) thread_.join();
}

void ChannelFilesReader::HandOver(std::string& server_host, ChannelGrid& grid) {
  if (handed_over_) throw std::logic_error("The channel files were handed over already");
  // Set before the work, so a call that throws also uses up the one handover.
  handed_over_ = true;
  if (thread_.joinable()) {
    thread_.join();
  } else {
    texts_->Read();
  }
  texts_->HandOver(server_host, grid);
}

}  // namespace velnara
