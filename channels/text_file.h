// Text-file input for the channel files: the file operations (replaceable in
// tests) and the reading rules for lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// How reading a file ended: the errno of a failed read in the middle of the
// file (the bytes are then those read before it) and of a failed close, or 0.
struct FileStatus {
  int read_error = 0;
  int close_error = 0;
  // Throws the IoError of a failed read or close, the read first.
  void ThrowIfFailed() const;
};

// The size of the system's large pages (of x86-64 and arm64 with 4 KiB pages).
inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// Memory that is not cleared before use: from kLargePageBytes on, mapped in
// the system's large pages (throws std::bad_alloc). `bytes` is rounded up to
// MappedSize(bytes).
size_t MappedSize(size_t bytes);
void* MapMemory(size_t bytes);
void UnmapMemory(void* memory, size_t bytes);

// A vector's memory from MapMemory when large: a list's million rows are
// brought in with few faults, as its bytes are (see FileBytes).
template <typename T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}  // NOLINT: as std::allocator
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes < kLargePageBytes ? ::operator new(bytes) : MapMemory(bytes));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargePageBytes) {
      ::operator delete(p);
    } else {
      UnmapMemory(p, bytes);
    }
  }
  friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};

// A file's bytes in memory. Unlike a string's, the buffer is not cleared
// before the file is read into it, and a large one is asked for in the
// system's large pages: reading a list of a hundred megabytes costs mostly the
// faults that bring its memory in, a few hundred of them instead of tens of
// thousands.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  ~FileBytes();

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

  // Room for `capacity` bytes, the bytes kept (throws std::bad_alloc).
  void Reserve(size_t capacity);
  // The first `size` bytes (at most the capacity) are the bytes; new ones
  // are whatever the buffer held.
  void Resize(size_t size);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A file's text as read: its bytes up to the end of the file or up to the
// first Ctrl-Z (0x1A), which ends the text. A byte-order mark in front of
// UTF-8 text is not part of it.
struct FileText {
  FileBytes bytes;
  size_t start = 0;  // past the byte-order mark
  TextEncoding encoding = TextEncoding::kUtf8;
  FileStatus status;
};

// Opens, reads and closes `path`. A failed open throws IoError; a failed read
// or close is given back in the status, so that the caller keeps what came
// before it and then calls ThrowIfFailed.
FileText ReadFileText(FileOps& ops, const std::string& path);

// Where one line lies in a FileText's bytes. Packed: a million lines take
// 12 MB.
struct __attribute__((packed, aligned(4))) LineSpan {
  uint64_t begin;
  uint32_t size;
};

using LineSpans = std::vector<LineSpan, LargePageAllocator<LineSpan>>;

// The longest line, in bytes (2 GiB less one).
inline constexpr uint32_t kMaxLineBytes = 0x7FFFFFFF;

// The lines of a text by the reading rules: a line ends at LF or CR LF and the
// line end is not part of it; any other CR is dropped (removed from the bytes
// in place); a last line without a line end counts, a line end at the very end
// adds no empty line. `complete` false leaves out a last line without a line
// end (a read failed inside it). A line over kMaxLineBytes throws
// std::length_error.
LineSpans SplitLines(FileText& text, bool complete);

inline std::string_view LineBytes(const FileText& text, LineSpan line) {
  return text.bytes.view().substr(line.begin, line.size);
}

// A line decoded to UTF-8.
std::string DecodeLine(const FileText& text, LineSpan line);

}  // namespace velnara
