// From a channel entry to the player address, the special page or the
// conversion error.
#include <gtest/gtest.h>

#include "player_address.h"
#include "settings.h"

namespace velnara {
namespace {

const std::string kServer = "10.1.2.3";
// The expected address up to the number; a case appends the converted number and "|c03". It is
// built from kServer, so it must stay below it: strings at namespace scope are initialised in the
// order they are defined.
const std::string P = "http://" + std::string(PlayerHost) +
                      "/flashplay/VEDURizura.swf?src=http://" + kServer + ":5021/live/";
// Expected wherever the number's value is 666, however it is written: "0666" and "$29A" (2*256 +
// 9*16 + 10) lead here too.
const std::string kSpecial = "http://" + std::string(SpecialPageHost) + "/page1.html";

struct AddressCase {
  std::string entry;
  std::string address;  // empty: the conversion error
  // The text cut out of the entry before conversion, with spaces, sign and prefix kept: " 12" for
  // "News| 12,x", and empty when no "," follows the number.
  std::string number_text;
};

// Turns the exception into a value a table can hold. `error` is written only on failure, so the
// caller must pass in an empty string; any other exception escapes and fails the test.
std::string AddressOrError(const std::string& entry, std::string* error) {
  try {
    return BuildPlayerAddress(entry, kServer);
  } catch (const ConversionError& e) {
    *error = e.message();
    return "";
  }
}

// Leading spaces, one sign and a hex prefix are accepted, but a space after the digits or the sign
// is not. Hex may fill all 32 bits and wraps to negative, so $FFFFFFFF is -1, while decimal
// 2147483648 is already an error.
TEST(PlayerAddress, Table) {
  // The entry with a NUL inside needs its explicit length of 9, since a string built from a bare
  // literal would end at the NUL.
  const AddressCase cases[] = {
      {"News|12,x", P + "12|c03", "12"},
      {"News|666,x", kSpecial, "666"},
      {"News|0666,x", kSpecial, "0666"},
      {"12,News", P + "12|c03", "12"},
      {"News|12", "", ""},
      {"News|", "", ""},
      {"", "", ""},
      {"A,B|12,x", P + "12|c03", "12"},
      {"News|12|13,x", "", "12|13"},
      {"News| 12,x", P + "12|c03", " 12"},
      {"News|12 ,x", "", "12 "},
      {"News|\t12,x", "", "\t12"},
      {"News|   ,x", "", "   "},
      {"News|-5,x", P + "-5|c03", "-5"},
      {"News|+7,x", P + "7|c03", "+7"},
      {"News|007,x", P + "7|c03", "007"},
      {"News|$7,x", P + "7|c03", "$7"},
      {"News|0x1F,x", P + "31|c03", "0x1F"},
      {"News|0X1f,x", P + "31|c03", "0X1f"},
      {"News|x1F,x", P + "31|c03", "x1F"},
      {"News|X1F,x", P + "31|c03", "X1F"},
      {"News|-$10,x", P + "-16|c03", "-$10"},
      {"News| -0x10,x", P + "-16|c03", " -0x10"},
      {"News|$29A,x", kSpecial, "$29A"},
      {"News|$FFFFFFFF,x", P + "-1|c03", "$FFFFFFFF"},
      {"News|$80000000,x", P + "-2147483648|c03", "$80000000"},
      {"News|$000000000001,x", P + "1|c03", "$000000000001"},
      {"News|$100000000,x", "", "$100000000"},
      {"News|$,x", "", "$"},
      {"News|0x,x", "", "0x"},
      {"News|$G,x", "", "$G"},
      {"News|0,x", P + "0|c03", "0"},
      {"News|-0,x", P + "0|c03", "-0"},
      {"News|+,x", "", "+"},
      {"News|- 5,x", "", "- 5"},
      {"News|+-5,x", "", "+-5"},
      {"News|2147483647,x", P + "2147483647|c03", "2147483647"},
      {"News|2147483648,x", "", "2147483648"},
      {"News|-2147483648,x", P + "-2147483648|c03", "-2147483648"},
      {"News|-2147483649,x", "", "-2147483649"},
      {"News|00000000000000000012,x", P + "12|c03", "00000000000000000012"},
      {"News|99999999999999999999999,x", "", "99999999999999999999999"},
      {"News|1e3,x", "", "1e3"},
      {"News|１２,x", "", "１２"},
      {std::string("News|1\0002,x", 9), "", std::string("1\0002", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(ChannelNumberText(c.entry), c.number_text);
    // New for each case, so that a message from an earlier failure cannot carry over into a case
    // that succeeds.
    std::string error;
    EXPECT_EQ(AddressOrError(c.entry, &error), c.address);
    // The message quotes the text uncut: "News|12 ,x" gives "'12 '", and an entry without a number
    // gives "''".
    const std::string message = "'" + c.number_text + "' is not a valid integer value";
    EXPECT_EQ(error, c.address.empty() ? message : "");
  }
}

// The host goes in unchecked and untrimmed, even when empty or with spaces around it.
TEST(PlayerAddress, ServerHostVerbatim) {
  EXPECT_EQ(BuildPlayerAddress("a|3,", ""),
            "http://" + std::string(PlayerHost) +
                "/flashplay/VEDURizura.swf?src=http://:5021/live/3|c03");
  EXPECT_EQ(BuildPlayerAddress("a|3,", " h st "),
            "http://" + std::string(PlayerHost) +
                "/flashplay/VEDURizura.swf?src=http:// h st :5021/live/3|c03");
  // The special page does not depend on the host.
  EXPECT_EQ(BuildPlayerAddress("a|666,", "ignored"), kSpecial);
}

// An absent start marker acts as if found at offset -1, so the text begins at the marker's length
// minus one. The stop marker is looked for only from there on; if it is absent or empty, the
// result is empty.
TEST(ExtractBetween, MarkersPresentAndAbsent) {
  // clang-format off
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"|", ",", "a|b,c", "b"},
      {"|", ",", "ab,c", "ab"},        // start marker absent: from offset 0
      {"<<", ">", "abc>d", "bc"},      // absent two-character marker: from offset 1
      {"<<<", ">", "ab>c", ""},        // from offset 2, where ">" stands first
      {"|", ",", "a|,", ""},
      {"|", ",", "a|b", ""},
      {"", ",", "ab,", "ab"},
      {"|", "", "a|b,", ""},
      {"ab", "ab", "abab", ""},
      {"ab", "d", "xabcd", "c"},
  };
  // clang-format on
  for (const auto& [start, stop, text, expected] : cases) {
    EXPECT_EQ(ExtractBetween(start, stop, text), expected) << start << " " << stop << " " << text;
  }
}

// A number that converts is shown by its value, so "$29A" becomes 666; text that does not, such as
// "12 x", is still shown. The space between the parts appears only when both are there.
TEST(ChannelTitle, NumberAndName) {
  // clang-format off
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // entry, name, title
      {"НТВ|4,", "НТВ", "4 НТВ"},
      {"Спорт|3,HD", "Спорт", "3 Спорт"},  // what follows the number is not shown
      {"Спорт| 12 ,", "Спорт", "12 Спорт"},
      {"|5,", "", "5"},
      {"Особый|$29A,", "Особый", "666 Особый"},
      {"Плохой|12 x,", "Плохой", "12 x Плохой"},
      {"Имя|,", "Имя", "Имя"},
      {"Имя|5", "Имя", "Имя"},             // no "," after the number: none
      {"Без номера", "Без номера", "Без номера"},
      {"", "", ""},
  };
  // clang-format on
  for (const auto& [entry, name, title] : cases) {
    // Without a "|" the whole entry is the name.
    EXPECT_EQ(ChannelName(entry), name) << entry;
    EXPECT_EQ(ChannelTitle(entry), title) << entry;
  }
}

}  // namespace
}  // namespace velnara
