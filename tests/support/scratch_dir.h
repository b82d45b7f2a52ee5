// Test helpers: a scratch working directory, a plain list, and file
// operations that fail on demand.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel_files.h"

namespace velnara::testing {

// Runs each test in a fresh, empty working directory.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/velnara-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path old_, dir_;
};

// The list as a plain vector of rows.
class VectorGrid : public ChannelGrid {
 public:
  void AddRow(int count) override { rows.resize(rows.size() + static_cast<size_t>(count)); }
  void SetCellText(int column, int row, std::string_view text) override {
    EXPECT_EQ(column, 0);
    rows.at(static_cast<size_t>(row)) = text;
  }
  std::vector<std::string> rows;
};

// The system's file operations, recording which paths were opened, handing
// out at most `chunk` bytes a read, and failing one chosen operation.
class FaultyFileOps : public FileOps {
 public:
  enum class Op { kNone, kOpen, kRead, kClose };
  std::string fail_path;  // the file whose operation fails
  Op fail_op = Op::kNone;
  int fail_errno = EIO;
  int fail_at_read = 1;  // with kRead: the n-th read of that file fails
  size_t chunk = 1 << 20;
  std::vector<std::string> opened;

  int Open(const std::string& path, int* fd) override {
    opened.push_back(path);
    current_ = path;
    reads_ = 0;
    if (Fails(path, Op::kOpen)) return fail_errno;
    return SystemFileOps().Open(path, fd);
  }
  int Read(int fd, char* buffer, size_t size, size_t* got) override {
    if (Fails(current_, Op::kRead) && ++reads_ == fail_at_read) return fail_errno;
    return SystemFileOps().Read(fd, buffer, std::min(size, chunk), got);
  }
  int Close(int fd) override {
    const int err = SystemFileOps().Close(fd);
    return Fails(current_, Op::kClose) ? fail_errno : err;
  }
  size_t SizeHint(int fd) override { return SystemFileOps().SizeHint(fd); }

 private:
  bool Fails(const std::string& path, Op op) const { return op == fail_op && path == fail_path; }
  std::string current_;
  int reads_ = 0;
};

}  // namespace velnara::testing
