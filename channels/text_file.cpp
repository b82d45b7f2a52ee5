#include "text_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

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

// The first LF or CR in [p, end), or `end`: eight bytes at a time (the bytes
// that equal neither have no zero byte once XORed with them).
const char* FindLineBreak(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t lf = word ^ (kOnes * '\n');
      const uint64_t cr = word ^ (kOnes * '\r');
      // The lowest flagged byte is exact: a wrong flag only follows a true one.
      const uint64_t found = ((lf - kOnes) & ~lf & kHigh) | ((cr - kOnes) & ~cr & kHigh);
      if (found != 0) return p + std::countr_zero(found) / 8;
      p += 8;
    }
  }
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}
constexpr size_t kMinChunk = 64 * 1024;

// Reads until the end of the file or a Ctrl-Z; gives back 0 or the errno of
// the failed read.
int ReadAll(FileOps& ops, int fd, FileBytes& bytes) {
  const size_t hint = ops.SizeHint(fd);
  // One byte more than the size, so that the read that finds the end of the
  // file needs no new buffer.
  bytes.Reserve(hint > 0 ? hint + 1 : kMinChunk);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.capacity()) bytes.Reserve(bytes.capacity() * 2);
    size_t got = 0;
    const int err = ops.Read(fd, bytes.data() + filled, bytes.capacity() - filled, &got);
    if (err != 0) {
      bytes.Resize(filled);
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
  bytes.Resize(filled);
  return 0;
}

}  // namespace

size_t MappedSize(size_t bytes) {
  // Whole large pages from 2 MiB on, whole pages below that.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t unit = bytes >= kLargePageBytes ? kLargePageBytes : page;
  if (bytes > SIZE_MAX - unit) throw std::bad_alloc();
  return (std::max<size_t>(bytes, 1) + unit - 1) / unit * unit;
}

void* MapMemory(size_t bytes) {
  const size_t rounded = MappedSize(bytes);
  void* memory = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Only a hint: without large pages the memory is the same, in small ones.
  if (rounded >= kLargePageBytes) madvise(memory, rounded, MADV_HUGEPAGE);
  return memory;
}

void UnmapMemory(void* memory, size_t bytes) { munmap(memory, MappedSize(bytes)); }

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  FileBytes taken(std::move(other));
  std::swap(data_, taken.data_);
  std::swap(size_, taken.size_);
  std::swap(capacity_, taken.capacity_);
  return *this;  // what this held goes with `taken`
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) UnmapMemory(data_, capacity_);
}

void FileBytes::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  const size_t rounded = MappedSize(capacity);
  char* data = static_cast<char*>(MapMemory(rounded));
  if (size_ > 0) std::memcpy(data, data_, size_);
  if (data_ != nullptr) UnmapMemory(data_, capacity_);
  data_ = data;
  capacity_ = rounded;
}

void FileBytes::Resize(size_t size) {
  if (size > capacity_) Reserve(size);
  size_ = size;
}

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
  text.encoding = DetectEncoding(text.bytes.view());
  if (text.encoding == TextEncoding::kUtf8 && text.bytes.starts_with(kUtf8Bom)) {
    text.start = kUtf8Bom.size();
  }
  return text;
}

void FileStatus::ThrowIfFailed() const {
  if (read_error != 0) throw IoError::FromErrno(read_error);
  if (close_error != 0) throw IoError::FromErrno(close_error);
}

LineSpans SplitLines(FileText& text, bool complete) {
  char* const data = text.bytes.data();
  const size_t end = text.bytes.size();
  // Room for lines of 16 bytes on average, so that a usual list is allocated
  // once; what stays unused is never touched, so it takes no memory.
  LineSpans lines;
  lines.reserve((end - text.start) / 16 + 1);
  size_t pos = text.start;
  while (pos < end) {
    // The usual line ends at its first LF or CR LF: one scan finds it.
    const char* brk = FindLineBreak(data + pos, data + end);
    size_t stop, line_end;
    if (brk == data + end) {
      if (!complete) break;
      stop = line_end = end;
    } else if (*brk == '\n') {
      stop = line_end = static_cast<size_t>(brk - data);
    } else if (brk + 1 < data + end && brk[1] == '\n') {
      line_end = static_cast<size_t>(brk - data);
      stop = line_end + 1;
    } else {
      // A CR of its own: dropped, with any other in the line, by closing the
      // gaps (the line end's CR included).
      const char* lf = static_cast<const char*>(std::memchr(brk, '\n', data + end - brk));
      if (lf == nullptr && !complete) break;
      stop = lf == nullptr ? end : static_cast<size_t>(lf - data);
      char* w = data + (brk - data);
      for (const char* r = brk; r < data + stop; ++r) {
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
