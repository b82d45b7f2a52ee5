// Decoding of the channel files: UTF-8 when the whole text is UTF-8,
// otherwise Windows-1251, byte for byte reversible.
#include <gtest/gtest.h>

#include "channel_files.h"
#include "scratch_dir.h"
#include "text_codec.h"
#include "windows1251_encoder.h"

namespace velnara {
namespace {

using Rows = std::vector<std::string>;

TEST(Windows1251, AllBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string decoded = DecodeWindows1251(all);
  EXPECT_TRUE(IsValidUtf8(decoded));
  EXPECT_EQ(testing::EncodeWindows1251(decoded), all);
  // A few landmarks of the code page.
  EXPECT_EQ(DecodeWindows1251("\xC0\xFF\xA8\xB8\xB9\x88"), "АяЁё№€");
  EXPECT_EQ(DecodeWindows1251("\x98"), "\xC2\x98");
  EXPECT_EQ(testing::EncodeWindows1251("日"), "?");
}

TEST(Utf8Check, RejectsWhatIsNotUtf8) {
  // clang-format off
  const std::pair<std::string, bool> cases[] = {
      {"plain ascii", true},       {"Первый", true},           {"\xF0\x9F\x93\xBA", true},
      {"\xC0\xAF", false},         {"\xE0\x80\xAF", false},    {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\xCF", false},            {"abc\xD0", false},
      {"\x80", false},             {"\xCF\xF0\xE5\xEC", false}};
  // clang-format on
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
  // The same characters at every offset from an eight-byte boundary, so that
  // each is met by the word-at-a-time path and by the one after it.
  for (const auto& [bytes, valid] : cases) {
    for (size_t pad = 0; pad < 9; ++pad) {
      const std::string ascii(pad, 'a');
      EXPECT_EQ(IsValidUtf8(ascii + bytes + "tail ascii"), valid) << pad << ' ' << bytes;
      EXPECT_EQ(IsValidUtf8(ascii + bytes), valid) << pad << ' ' << bytes;
    }
  }
}

class FileDecodingTest : public testing::ScratchDirTest {
 protected:
  Rows Load(const std::string& bytes) {
    Write("list.txt", bytes);
    testing::VectorGrid grid;
    LoadChannelList(grid);
    return grid.rows;
  }
};

TEST_F(FileDecodingTest, CyrillicFromEitherEncoding) {
  // "Первый|1,x" and "Россия|2,y" in Windows-1251 and in UTF-8.
  const Rows expected{"Первый|1,x", "Россия|2,y"};
  EXPECT_EQ(Load("\xCF\xE5\xF0\xE2\xFB\xE9|1,x\r\n\xD0\xEE\xF1\xF1\xE8\xFF|2,y\r\n"), expected);
  EXPECT_EQ(Load("Первый|1,x\nРоссия|2,y\n"), expected);
  EXPECT_EQ(Load("\xEF\xBB\xBFПервый|1,x\nРоссия|2,y\n"), expected);
}

TEST_F(FileDecodingTest, BomOnlyOnUtf8Text) {
  EXPECT_EQ(Load("\xEF\xBB\xBF"), Rows{});
  // Not UTF-8 as a whole, so the three bytes are Windows-1251 characters.
  EXPECT_EQ(Load("\xEF\xBB\xBF\xCF|1,\n"), Rows{"п»їП|1,"});
}

TEST_F(FileDecodingTest, AlmostUtf8FallsBackAsAWhole) {
  // UTF-8 lines with one stray Windows-1251 byte at the end: the whole file is
  // Windows-1251, so the UTF-8 line shows as its bytes would in that code page.
  const Rows rows = Load("Первый|1,\n\xCF|2,\n");
  EXPECT_EQ(rows, (Rows{"РџРµСЂРІС‹Р№|1,", "П|2,"}));
  EXPECT_EQ(testing::EncodeWindows1251(rows[0]), "Первый|1,");
}

TEST_F(FileDecodingTest, EveryByteOfALineComesBack) {
  std::string line;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n' && b != '\r' && b != 0x1A) line.push_back(static_cast<char>(b));
  }
  const Rows rows = Load(line + "\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(testing::EncodeWindows1251(rows[0]), line);
}

}  // namespace
}  // namespace velnara
