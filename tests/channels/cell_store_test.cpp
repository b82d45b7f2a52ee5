// The list's text storage: texts set one by one and whole files taken over,
// each row read back whole or as a bounded prefix.
#include <gtest/gtest.h>

#include "cell_store.h"
#include "channel_files.h"
#include "memory_file_ops.h"

namespace velnara {
namespace {

// list.txt's lines as the loader hands them over.
void AppendFile(CellStore& store, const std::string& bytes) {
  testing::MemoryFileOps ops;
  ops.files["list.txt"] = bytes;
  FileText text = ReadFileText(ops, "list.txt");
  LineSpans lines = SplitLines(text, true);
  store.AppendLines(std::move(text), std::move(lines));
}

// The reading rules one character at a time: a line ends at LF (a CR just
// before it belongs to the line end), any other CR is dropped, a last line
// without a line end counts unless the text is incomplete.
std::vector<std::string> ReferenceLines(const std::string& bytes, bool complete) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  const bool open_line = !bytes.empty() && bytes.back() != '\n';
  if (open_line && complete) lines.push_back(line);
  return lines;
}

TEST(SplitLines, EveryShortTextOfLettersCrsAndLfs) {
  // Every text of up to nine of "a", CR and LF, each at every offset from an
  // eight-byte boundary of the fast scan.
  const char alphabet[] = {'a', '\r', '\n'};
  for (int length = 0; length <= 9; ++length) {
    int count = 1;
    for (int i = 0; i < length; ++i) count *= 3;
    for (int n = 0; n < count; ++n) {
      std::string body;
      for (int i = 0, k = n; i < length; ++i, k /= 3) body += alphabet[k % 3];
      for (const bool complete : {true, false}) {
        for (size_t pad : {size_t{0}, size_t{5}}) {
          const std::string bytes = std::string(pad, 'x') + body;
          testing::MemoryFileOps ops;
          ops.files["list.txt"] = bytes;
          FileText text = ReadFileText(ops, "list.txt");
          std::vector<std::string> got;
          for (const LineSpan line : SplitLines(text, complete)) {
            got.emplace_back(LineBytes(text, line));
          }
          ASSERT_EQ(got, ReferenceLines(bytes, complete)) << ::testing::PrintToString(bytes);
        }
      }
    }
  }
}

TEST(CellStore, TextsSetOneByOne) {
  CellStore store;
  store.AddRows(3);
  store.Set(0, "first");
  store.Set(1, std::string("nul\0inside", 10));
  EXPECT_EQ(store.Text(1), std::string("nul\0inside", 10));
  store.Set(1, "rewritten");
  store.Set(0, "longer first");
  EXPECT_EQ(store.Text(0), "longer first");
  EXPECT_EQ(store.Text(1), "rewritten");
  EXPECT_EQ(store.Text(2), "");
  store.AddRows(1);
  store.Set(2, "third");
  EXPECT_EQ(store.Text(2), "third");
  EXPECT_EQ(store.Text(3), "");
  EXPECT_EQ(store.RowCount(), 4);
}

TEST(CellStore, FilesTakenOverAndMixedWithSetTexts) {
  CellStore store;
  store.AddRows(1);
  store.Set(0, "set");
  AppendFile(store, "\xCF\xE5\xF0|1,\r\nab\rcd\r\n");  // Windows-1251
  AppendFile(store, "Пер|2,\n\nlast");                 // UTF-8
  store.AddRows(1);
  store.Set(6, "after");
  store.Set(1, "replaced");  // a row from a file, given a text of its own
  const std::vector<std::string> expected{"set", "replaced", "abcd", "Пер|2,", "", "last", "after"};
  ASSERT_EQ(store.RowCount(), 7);
  for (int i = 0; i < store.RowCount(); ++i) EXPECT_EQ(store.Text(i), expected[i]) << i;
}

TEST(CellStore, PrefixesCutAtACharacter) {
  CellStore store;
  AppendFile(store, "\xCF\xE5\xF0\xE2\xFB\xE9\n");  // "Первый", 12 bytes in UTF-8
  AppendFile(store, "Первый\nab\n");
  const std::tuple<int, size_t, std::string, bool> cases[] = {
      {0, 100, "Первый", false}, {0, 12, "Первый", false}, {0, 11, "Первы", true},
      {0, 4, "Пе", true},        {0, 0, "", true},         {1, 12, "Первый", false},
      {1, 5, "Пе", true},        {2, 2, "ab", false},      {2, 1, "a", true}};
  for (const auto& [row, max, text, cut] : cases) {
    bool was_cut = !cut;
    EXPECT_EQ(store.TextPrefix(row, max, &was_cut), text) << row << " " << max;
    EXPECT_EQ(was_cut, cut) << row << " " << max;
  }
}

}  // namespace
}  // namespace velnara
