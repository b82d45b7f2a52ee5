// The I/O error messages by code, byte for byte (how errno values map onto
// them, as the channel files meet them: channel_files_test.cpp).
#include <gtest/gtest.h>

#include "io_error.h"

namespace velnara {
namespace {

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
