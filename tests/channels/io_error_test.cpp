// The I/O error messages, byte for byte, and how errno values map onto them.
#include <gtest/gtest.h>

#include <cerrno>

#include "channel_files.h"
#include "io_error.h"
#include "scratch_dir.h"

namespace velnara {
namespace {

struct ErrnoCase {
  int err;
  const char* message;
};

void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << "errno " << c.err; }

class ErrnoMessageTest : public testing::ScratchDirTest,
                         public ::testing::WithParamInterface<ErrnoCase> {};

// Each errno, injected into the open of list.txt, reaches the user as this
// message.
TEST_P(ErrnoMessageTest, InjectedOpenFailure) {
  Write("list.txt", "One|1,\n");
  testing::FaultyFileOps ops;
  ops.fail_path = "list.txt";
  ops.fail_op = testing::FaultyFileOps::Op::kOpen;
  ops.fail_errno = GetParam().err;
  testing::VectorGrid grid;
  try {
    LoadChannelList(grid, ops);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoMessageTest,
    ::testing::Values(ErrnoCase{ENOENT, "File not found"}, ErrnoCase{ENOTDIR, "Invalid filename"},
                      ErrnoCase{ENAMETOOLONG, "Invalid filename"},
                      ErrnoCase{EMFILE, "Too many open files"},
                      ErrnoCase{ENFILE, "Too many open files"},
                      ErrnoCase{EACCES, "File access denied"},
                      ErrnoCase{EPERM, "File access denied"},
                      ErrnoCase{EISDIR, "File access denied"}, ErrnoCase{ENOSPC, "Disk full"},
                      // errno values outside the table keep their own number,
                      // even where it equals a table code.
                      ErrnoCase{EIO, "I/O error 5"}, ErrnoCase{ESRCH, "I/O error 3"},
                      ErrnoCase{EINTR, "I/O error 4"}, ErrnoCase{ENETDOWN, "I/O error 100"},
                      ErrnoCase{EISCONN, "I/O error 106"}, ErrnoCase{ELOOP, "I/O error 40"}),
    [](const auto& info) { return "errno" + std::to_string(info.param.err); });

// The table's own codes, including the two no file operation on Linux
// produces (100 and 106 come from reading past the end and from numeric
// input, which this reader never does).
TEST(IoErrorTable, MessagesByCode) {
  // clang-format off
  const std::pair<int, const char*> table[] = {
      {2, "File not found"},          {3, "Invalid filename"},
      {4, "Too many open files"},     {5, "File access denied"},
      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {7, "I/O error 7"},
      {0, "I/O error 0"},             {-1, "I/O error -1"}};
  // clang-format on
  for (const auto& [code, message] : table) {
    EXPECT_EQ(IoError(code).what(), std::string(message)) << code;
    EXPECT_EQ(IoError(code).code(), code);
  }
}

}  // namespace
}  // namespace velnara
