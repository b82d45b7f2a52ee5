// Reading server.txt and list.txt: the line rules, the order of the two files
// and what is kept when a file operation fails.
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

class ServerHostTest : public testing::ScratchDirTest {};

TEST_F(ServerHostTest, FirstLineVerbatimWithBlanks) {
  Write("server.txt", "  10.0.0.7 \r\nsecond.example\n");
  std::string host = "old";
  ReadServerHost(host);
  EXPECT_EQ(host, "  10.0.0.7 ");
}

TEST_F(ServerHostTest, EmptyFileGivesEmptyHost) {
  Write("server.txt", "");
  std::string host = "old";
  ReadServerHost(host);
  EXPECT_EQ(host, "");
}

// The create-time sequence, read at once or read ahead on a thread and
// handed over: both give the same host, rows, failure and file order.
enum class Reading { kAtOnce, kAhead };

const char* Name(Reading reading) { return reading == Reading::kAtOnce ? "AtOnce" : "Ahead"; }
void PrintTo(Reading reading, std::ostream* os) { *os << Name(reading); }

class SequenceTest : public testing::ScratchDirTest, public ::testing::WithParamInterface<Reading> {
 protected:
  void WriteBoth() {
    Write("server.txt", "stream.example\n");
    Write("list.txt", "One|1,a\nTwo|2,b\nThree|3,c\n");
  }
  // Runs the create-time sequence and gives back the message of its error.
  std::string Run(FileOps& ops) {
    try {
      if (GetParam() == Reading::kAtOnce) {
        ReadChannelFiles(host, grid, ops);
      } else {
        ChannelFilesReader reader(ops);
        reader.HandOver(host, grid);
      }
    } catch (const IoError& e) {
      return e.what();
    }
    return "";
  }
  std::string host;
  VectorGrid grid;
  FaultyFileOps ops;
};

TEST_P(SequenceTest, BothFilesRead) {
  WriteBoth();
  EXPECT_EQ(Run(ops), "");
  EXPECT_EQ(host, "stream.example");
  EXPECT_EQ(grid.rows, (Rows{"One|1,a", "Two|2,b", "Three|3,c"}));
  EXPECT_EQ(ops.opened, (Rows{"server.txt", "list.txt"}));
}

TEST_P(SequenceTest, MissingServerFileMeansListIsNeverOpened) {
  Write("list.txt", "One|1,a\n");
  EXPECT_EQ(Run(ops), "File not found");
  EXPECT_EQ(host, "");
  EXPECT_TRUE(grid.rows.empty());
  EXPECT_EQ(ops.opened, (Rows{"server.txt"}));
}

TEST_P(SequenceTest, MissingListKeepsServerHost) {
  Write("server.txt", "stream.example");
  EXPECT_EQ(Run(ops), "File not found");
  EXPECT_EQ(host, "stream.example");
  EXPECT_TRUE(grid.rows.empty());
}

TEST_P(SequenceTest, ServerReadFailureLeavesHostEmpty) {
  WriteBoth();
  ops.fail_path = "server.txt";
  ops.fail_op = FaultyFileOps::Op::kRead;
  EXPECT_EQ(Run(ops), "I/O error 5");
  EXPECT_EQ(host, "");
  EXPECT_EQ(ops.opened, (Rows{"server.txt"}));
}

TEST_P(SequenceTest, FailureInTheMiddleOfListKeepsRowsSoFar) {
  WriteBoth();
  ops.fail_path = "list.txt";
  ops.fail_op = FaultyFileOps::Op::kRead;
  ops.chunk = 10;  // "One|1,a\nTw" arrives before the failure
  ops.fail_at_read = 2;
  EXPECT_EQ(Run(ops), "I/O error 5");
  EXPECT_EQ(host, "stream.example");
  EXPECT_EQ(grid.rows, (Rows{"One|1,a"}));
}

TEST_P(SequenceTest, CloseFailureAfterListKeepsEveryRow) {
  WriteBoth();
  ops.fail_path = "list.txt";
  ops.fail_op = FaultyFileOps::Op::kClose;
  ops.fail_errno = ENOSPC;
  EXPECT_EQ(Run(ops), "Disk full");
  EXPECT_EQ(grid.rows.size(), 3u);
}

TEST_P(SequenceTest, CloseFailureOfServerFileKeepsHostAndSkipsList) {
  WriteBoth();
  ops.fail_path = "server.txt";
  ops.fail_op = FaultyFileOps::Op::kClose;
  EXPECT_EQ(Run(ops), "I/O error 5");
  EXPECT_EQ(host, "stream.example");
  EXPECT_EQ(ops.opened, (Rows{"server.txt"}));
}

// Real failures of the operating system, as a user can meet them.
TEST_P(SequenceTest, RealFailuresGiveTheirMessages) {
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

INSTANTIATE_TEST_SUITE_P(Readings, SequenceTest,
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
