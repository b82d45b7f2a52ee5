#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "io_error.h"

namespace velnara {
namespace {

class SystemOps final : public FileOps {
 public:
  int Open(const std::string& path, int* fd) override {
    // Non-blocking so that a FIFO with no writer reads as an empty file
    // instead of hanging start-up; regular files do not care.
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return *fd < 0 ? errno : 0;
  }
  int Read(int fd, char* buffer, size_t size, size_t* got) override {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) {
        *got = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : errno; }
  size_t SizeHint(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<size_t>(st.st_size);
  }
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kMinChunk = 64 * 1024;

// Reads until the end of the file or a Ctrl-Z; gives back 0 or the errno of
// the failed read.
int ReadAll(FileOps& ops, int fd, std::string& bytes) {
  const size_t hint = ops.SizeHint(fd);
  // One byte more than the size, so that the read that finds the end of the
  // file needs no new buffer.
  bytes.resize(hint > 0 ? hint + 1 : kMinChunk);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    size_t got = 0;
    const int err = ops.Read(fd, bytes.data() + filled, bytes.size() - filled, &got);
    if (err != 0) {
      bytes.resize(filled);
      return err;
    }
    if (got == 0) break;
    const void* eof_mark = std::memchr(bytes.data() + filled, '\x1A', got);
    if (eof_mark != nullptr) {
      filled = static_cast<size_t>(static_cast<const char*>(eof_mark) - bytes.data());
      break;
    }
    filled += got;
  }
  bytes.resize(filled);
  return 0;
}

}  // namespace

FileOps& SystemFileOps() {
  static SystemOps ops;
  return ops;
}

FileText ReadFileText(FileOps& ops, const std::string& path) {
  int fd = -1;
  if (const int err = ops.Open(path, &fd); err != 0) throw IoError::FromErrno(err);
  FileText text;
  text.status.read_error = ReadAll(ops, fd, text.bytes);
  text.status.close_error = ops.Close(fd);
  text.encoding = DetectEncoding(text.bytes);
  if (text.encoding == TextEncoding::kUtf8 && text.bytes.starts_with(kUtf8Bom)) {
    text.start = kUtf8Bom.size();
  }
  return text;
}

void FileStatus::ThrowIfFailed() const {
  if (read_error != 0) throw IoError::FromErrno(read_error);
  if (close_error != 0) throw IoError::FromErrno(close_error);
}

std::vector<LineSpan> SplitLines(FileText& text, bool complete) {
  char* const data = text.bytes.data();
  const size_t end = text.bytes.size();
  // Room for lines of 16 bytes on average, so that a usual list is allocated
  // once; what stays unused is never touched, so it takes no memory.
  std::vector<LineSpan> lines;
  lines.reserve((end - text.start) / 16 + 1);
  size_t pos = text.start;
  while (pos < end) {
    const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', end - pos));
    if (lf == nullptr && !complete) break;
    const size_t stop = lf == nullptr ? end : static_cast<size_t>(lf - data);
    size_t line_end = stop;
    // CRs are dropped: close the gaps inside the line (its end's CR included).
    if (char* cr = static_cast<char*>(std::memchr(data + pos, '\r', stop - pos))) {
      char* w = cr;
      for (const char* r = cr; r < data + stop; ++r) {
        if (*r != '\r') *w++ = *r;
      }
      line_end = static_cast<size_t>(w - data);
    }
    if (line_end - pos > kMaxLineBytes) throw std::length_error("A line longer than 2 GiB");
    lines.push_back(LineSpan{pos, static_cast<uint32_t>(line_end - pos)});
    pos = stop + 1;
  }
  return lines;
}

std::string DecodeLine(const FileText& text, LineSpan line) {
  std::string out;
  AppendDecoded(LineBytes(text, line), text.encoding, out);
  return out;
}

}  // namespace velnara
