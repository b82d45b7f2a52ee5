// The program's own words in the viewer's language: the catalogue the build
// compiles from po/, where a program finds it, and the filling of texts.
#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>

#include <filesystem>
#include <string>

#include "translation.h"

namespace velnara::ui {
namespace {

TEST(FillTest, PlacesEachValueInOrder) {
  struct Case {
    const char* pattern;
    std::initializer_list<std::string_view> values;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"No channel {}.", {"42"}, "No channel 42."},
           {"{} and {}", {"a", "b"}, "a and b"},
           {"{}", {"{}"}, "{}"},  // a value is never read as a pattern
           {"nothing to fill", {"x"}, "nothing to fill"},
           {"{} {} {}", {"one"}, "one  "},  // fewer values than places
           {"", {}, ""},
       }) {
    EXPECT_EQ(Fill(c.pattern, c.values), c.expected) << c.pattern;
  }
}

TEST(TranslationsFolderTest, BesideTheProgramsBinFolderOrWhereInstalled) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("velnara-translations-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "bin");
  const std::string program = (root / "bin" / "velnara-tv").string();
  EXPECT_EQ(TranslationsFolderFor(program, "/usr/share/locale"), "/usr/share/locale");
  std::filesystem::create_directories(root / "share" / "locale");
  EXPECT_EQ(TranslationsFolderFor(program, "/usr/share/locale"),
            (root / "share" / "locale").string());
  EXPECT_EQ(TranslationsFolderFor("", "/usr/share/locale"), "/usr/share/locale");
  std::filesystem::remove_all(root);
}

// The build's own catalogue, read as the viewer's locale chooses it.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindtextdomain(kTextDomain, VELNARA_BUILD_LOCALE_DIR);
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    saved_ = setlocale(LC_ALL, nullptr);
  }
  void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }
  std::string saved_;
};

TEST_F(CatalogueTest, RussianInARussianLocaleEnglishOtherwise) {
  ASSERT_NE(setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr)
      << "the ru_RU.UTF-8 locale is missing (scripts/deps.sh makes it)";
  EXPECT_STREQ(Tr("Live TV"), "Прямой эфир ТВ");
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_STREQ(Tr("Live TV"), "Live TV");
  // A text without a translation stays as it is.
  ASSERT_NE(setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
  EXPECT_STREQ(Tr("No such text in the catalogue"), "No such text in the catalogue");
}

}  // namespace
}  // namespace velnara::ui
