// Reading server.txt and list.txt: the line rules, the order of the two files,
// what is kept when a file operation fails and the message that says so.
#include <gtest/gtest.h>

#include <cerrno>

#include "channel_files.h"
#include "io_error.h"
#include "scratch_dir.h"

namespace velnara {
namespace {

using testing::FaultyFileOps;
using testing::VectorGrid;
using Rows = std::vector<std::string>;

struct LinesCase {
  const char* name;
  std::string bytes;
  Rows rows;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ListLinesTest : public testing::ScratchDirTest,
                      public ::testing::WithParamInterface<LinesCase> {};

TEST_P(ListLinesTest, RowsFollowTheReadingRules) {
  Write("list.txt", GetParam().bytes);
  VectorGrid grid;
  LoadChannelList(grid);
  EXPECT_EQ(grid.rows, GetParam().rows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ListLinesTest,
    ::testing::Values(
        LinesCase{"Empty", "", {}},
        LinesCase{"EmptyMiddleLine", "One|1,a\n\nThree|3,c\n", {"One|1,a", "", "Three|3,c"}},
        LinesCase{"NoFinalLineEnd", "One|1,a\nTwo|2,b", {"One|1,a", "Two|2,b"}},
        LinesCase{"CrLfAtEnd", "One|1,a\r\nTwo|2,b\r\n", {"One|1,a", "Two|2,b"}},
        LinesCase{"LoneCrIsDropped", "ab\rcd\r\n", {"abcd"}},
        LinesCase{"CrBeforeEndOfFile", "ab\r", {"ab"}},
        LinesCase{"CtrlZEndsTheText", "One|1,a\nTw\x1Ao|2,b\nThree|3,c\n", {"One|1,a", "Tw"}},
        LinesCase{"CtrlZFirst", "\x1A" "One|1,a\n", {}},
        LinesCase{"OnlyCrs", "\r\r\r", {""}},
        LinesCase{"OnlyLineEnds", "\n\r\n", {"", ""}},
        LinesCase{"NulKept", std::string("a\0b|1,\n", 7), {std::string("a\0b|1,", 6)}},
        LinesCase{"EntryKeptVerbatim", "  News | 1 ,x  \n", {"  News | 1 ,x  "}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST_F(ListLinesTest, LongLineHasNoLimit) {
  const std::string line(3 << 20, 'x');
  Write("list.txt", line + "\nshort|1,\n");
  VectorGrid grid;
  LoadChannelList(grid);
  EXPECT_EQ(grid.rows, (Rows{line, "short|1,"}));
}

struct HostCase {
  const char* name;
  std::string bytes;
  std::string host;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class ServerHostTest : public testing::ScratchDirTest,
                       public ::testing::WithParamInterface<HostCase> {};

TEST_P(ServerHostTest, FirstLineVerbatim) {
  Write("server.txt", GetParam().bytes);
  std::string host = "old";
  ReadServerHost(host);
  EXPECT_EQ(host, GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerHostTest,
    ::testing::Values(HostCase{"WithBlanks", "  10.0.0.7 \r\nsecond.example\n", "  10.0.0.7 "},
                      HostCase{"EmptyFile", "", ""},
                      HostCase{"NoLineEnd", "stream.example", "stream.example"}),
    [](const auto& info) { return info.param.name; });

// The create-time sequence, read at once, read ahead on a thread and handed
// over, or file by file through the functions for each file: all give the
// same host, rows, failure and file order.
enum class Reading { kAtOnce, kAhead, kFileByFile };

const char* Name(Reading reading) {
  switch (reading) {
    case Reading::kAtOnce: return "AtOnce";
    case Reading::kAhead: return "Ahead";
    case Reading::kFileByFile: return "FileByFile";
  }
  return "";
}
void PrintTo(Reading reading, std::ostream* os) { *os << Name(reading); }

using Op = FaultyFileOps::Op;

// One way the sequence can go: which file is missing or which operation on
// which file fails, and what is there afterwards.
struct FaultCase {
  std::string name;
  const char* missing = nullptr;  // a file not written
  const char* fail_path = "";
  Op fail_op = Op::kNone;
  int fail_errno = EIO;
  int fail_at_read = 1;
  size_t chunk = 1 << 20;
  std::string message = "";  // of the error thrown, "" for none
  std::string host = "";
  Rows rows = {};
  Rows opened = {};
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const Rows kAllRows{"One|1,a", "Two|2,b", "Three|3,c"};
const Rows kServerOnly{"server.txt"};
const Rows kBoth{"server.txt", "list.txt"};

// clang-format off
const FaultCase kFaults[] = {
    {.name = "NoFailure", .host = "stream.example", .rows = kAllRows, .opened = kBoth},
    // The first failure ends the sequence: list.txt is never opened after
    // server.txt failed, and the host is set only from a whole first file.
    {.name = "ServerMissing", .missing = "server.txt",
     .message = "File not found", .opened = kServerOnly},
    {.name = "ServerOpenFails", .fail_path = "server.txt", .fail_op = Op::kOpen,
     .fail_errno = EACCES, .message = "File access denied", .opened = kServerOnly},
    {.name = "ServerReadFails", .fail_path = "server.txt", .fail_op = Op::kRead,
     .message = "I/O error 5", .opened = kServerOnly},
    // Read whole before its close failed: the host is kept.
    {.name = "ServerCloseFails", .fail_path = "server.txt", .fail_op = Op::kClose,
     .message = "I/O error 5", .host = "stream.example", .opened = kServerOnly},
    {.name = "ListMissing", .missing = "list.txt",
     .message = "File not found", .host = "stream.example", .opened = kBoth},
    // "One|1,a\nTw" arrives before the failure: the whole line stays.
    {.name = "ListReadFailsInTheMiddle", .fail_path = "list.txt", .fail_op = Op::kRead,
     .fail_at_read = 2, .chunk = 10,
     .message = "I/O error 5", .host = "stream.example", .rows = {"One|1,a"}, .opened = kBoth},
    {.name = "ListCloseFails", .fail_path = "list.txt", .fail_op = Op::kClose,
     .fail_errno = ENOSPC,
     .message = "Disk full", .host = "stream.example", .rows = kAllRows, .opened = kBoth},
};

// Each errno, injected into the open of list.txt, reaches the user as this
// message; the host stays and no row is added.
const std::pair<int, const char*> kErrnoMessages[] = {
    {ENOENT, "File not found"},      {ENOTDIR, "Invalid filename"},
    {ENAMETOOLONG, "Invalid filename"},
    {EMFILE, "Too many open files"}, {ENFILE, "Too many open files"},
    {EACCES, "File access denied"},  {EPERM, "File access denied"},
    {EISDIR, "File access denied"},  {ENOSPC, "Disk full"},
    // errno values outside the table keep their own number, even where it
    // equals a table code.
    {EIO, "I/O error 5"},            {ESRCH, "I/O error 3"},
    {EINTR, "I/O error 4"},          {ENETDOWN, "I/O error 100"},
    {EISCONN, "I/O error 106"},      {ELOOP, "I/O error 40"},
};
// clang-format on

std::vector<FaultCase> AllFaults() {
  std::vector<FaultCase> cases(std::begin(kFaults), std::end(kFaults));
  for (const auto& [err, message] : kErrnoMessages) {
    cases.push_back({.name = "ListOpenFailsWithErrno" + std::to_string(err),
                     .fail_path = "list.txt",
                     .fail_op = Op::kOpen,
                     .fail_errno = err,
                     .message = message,
                     .host = "stream.example",
                     .opened = kBoth});
  }
  return cases;
}

class SequenceTest : public testing::ScratchDirTest {
 protected:
  // Runs the create-time sequence and gives back the message of its error.
  static std::string Run(Reading reading, std::string& host, VectorGrid& grid, FileOps& ops) {
    try {
      switch (reading) {
        case Reading::kAtOnce: ReadChannelFiles(host, grid, ops); break;
        case Reading::kAhead: ChannelFilesReader(ops).HandOver(host, grid); break;
        case Reading::kFileByFile:
          ReadServerHost(host, ops);
          LoadChannelList(grid, ops);
          break;
      }
    } catch (const IoError& e) {
      return e.what();
    }
    return "";
  }
};

class FaultTest : public SequenceTest,
                  public ::testing::WithParamInterface<std::tuple<FaultCase, Reading>> {};

TEST_P(FaultTest, WhatIsKeptAndWhatIsSaid) {
  const auto& [fault, reading] = GetParam();
  Write("server.txt", "stream.example\n");
  Write("list.txt", "One|1,a\nTwo|2,b\nThree|3,c\n");
  if (fault.missing != nullptr) std::filesystem::remove(fault.missing);
  FaultyFileOps ops;
  ops.fail_path = fault.fail_path;
  ops.fail_op = fault.fail_op;
  ops.fail_errno = fault.fail_errno;
  ops.fail_at_read = fault.fail_at_read;
  ops.chunk = fault.chunk;
  std::string host;
  VectorGrid grid;
  EXPECT_EQ(Run(reading, host, grid, ops), fault.message);
  EXPECT_EQ(host, fault.host);
  EXPECT_EQ(grid.rows, fault.rows);
  EXPECT_EQ(ops.opened, fault.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultTest,
    ::testing::Combine(::testing::ValuesIn(AllFaults()),
                       ::testing::Values(Reading::kAtOnce, Reading::kAhead, Reading::kFileByFile)),
    [](const auto& info) { return std::get<0>(info.param).name + Name(std::get<1>(info.param)); });

class RealFailureTest : public SequenceTest, public ::testing::WithParamInterface<Reading> {
 protected:
  std::string Run(FileOps& ops) { return SequenceTest::Run(GetParam(), host, grid, ops); }
  std::string host;
  VectorGrid grid;
};

// Real failures of the operating system, as a user can meet them.
TEST_P(RealFailureTest, RealFailuresGiveTheirMessages) {
  std::filesystem::create_directory("server.txt");
  EXPECT_EQ(Run(SystemFileOps()), "File access denied");

  std::filesystem::remove("server.txt");
  std::filesystem::create_symlink("nowhere.txt", "server.txt");
  EXPECT_EQ(Run(SystemFileOps()), "File not found");

  std::filesystem::remove("server.txt");
  Write("server.txt", "host\n");
  Write("plain", "");
  VectorGrid grid2;
  try {
    LoadChannelList(grid2, SystemFileOps(), "plain/list.txt");
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Invalid filename");
  }
  try {
    LoadChannelList(grid2, SystemFileOps(), std::string(300, 'n'));
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Invalid filename");
  }
}

INSTANTIATE_TEST_SUITE_P(Readings, RealFailureTest,
                         ::testing::Values(Reading::kAtOnce, Reading::kAhead),
                         [](const auto& info) { return Name(info.param); });

TEST_F(ListLinesTest, ReadAheadIsHandedOverOnce) {
  Write("server.txt", "stream.example\n");
  Write("list.txt", "One|1,a\n");
  ChannelFilesReader reader;
  std::string host;
  VectorGrid grid;
  reader.HandOver(host, grid);
  EXPECT_THROW(reader.HandOver(host, grid), std::logic_error);
  EXPECT_EQ(grid.rows, (Rows{"One|1,a"}));
}

}  // namespace
}  // namespace velnara
