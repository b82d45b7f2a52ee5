// Text-file input for the channel files: the file operations (replaceable in
// tests) and the reading rules for lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text_codec.h"

namespace velnara {

// The three file operations the reader needs. Each returns 0 on success or an
// errno value on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Open(const std::string& path, int* fd) = 0;
  // Reads up to `size` bytes; `*got` == 0 at the end of the file.
  virtual int Read(int fd, char* buffer, size_t size, size_t* got) = 0;
  virtual int Close(int fd) = 0;
  // The file's size in bytes when known (a hint for the buffer), else 0.
  virtual size_t SizeHint(int fd) = 0;
};

// open/read/close of the operating system.
FileOps& SystemFileOps();

// A file's text as read: its bytes up to the end of the file or up to the
// first Ctrl-Z (0x1A), which ends the text. A byte-order mark in front of
// UTF-8 text is not part of it.
struct FileText {
  std::string bytes;
  size_t start = 0;  // past the byte-order mark
  TextEncoding encoding = TextEncoding::kUtf8;
  // errno of a failed read in the middle of the file, or 0: the bytes are
  // then those read before the failure.
  int read_error = 0;
  // errno of a failed close, or 0.
  int close_error = 0;

  std::string_view text() const { return std::string_view(bytes).substr(start); }
  // Throws the IoError of a failed read or close, the read first.
  void ThrowIfFailed() const;
};

// Opens, reads and closes `path`. A failed open throws IoError; a failed read
// or close is given back in the result, so that the caller keeps what came
// before it and then calls ThrowIfFailed.
FileText ReadFileText(FileOps& ops, const std::string& path);

// The lines of a text by the reading rules: a line ends at LF or CR LF and the
// line end is not part of it; any other CR is dropped; a last line without a
// line end counts, a line end at the very end adds no empty line. `complete`
// false leaves out a last line without a line end (a read failed inside it).
// The callback gets each line decoded to UTF-8 (the view is valid during the
// call only) and returns false to stop.
template <typename OnLine>
void ForEachLine(const FileText& text, bool complete, OnLine&& on_line) {
  const std::string_view all = text.text();
  std::string decoded;
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t lf = all.find('\n', pos);
    if (lf == std::string_view::npos && !complete) break;
    const size_t stop = lf == std::string_view::npos ? all.size() : lf;
    decoded.clear();
    AppendDecodedWithoutCr(all.substr(pos, stop - pos), text.encoding, decoded);
    if (!on_line(std::string_view(decoded))) return;
    pos = stop + 1;
  }
}

}  // namespace velnara
