// Fuzzes the address builder: any entry gives the conversion error or an
// address that starts with "http://".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "player_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  try {
    const std::string address = velnara::BuildPlayerAddress(entry, "10.0.0.1");
    if (!address.starts_with("http://")) std::abort();
    // The number was written in plain decimal: converting it again agrees.
    const auto number = velnara::ParseInt32(velnara::ChannelNumberText(entry));
    if (number != velnara::SpecialChannelNumber &&
        !address.ends_with(":5021/live/" + std::to_string(number) + "|c03")) {
      std::abort();
    }
  } catch (const velnara::ConversionError& e) {
    if (!e.message().ends_with("' is not a valid integer value")) std::abort();
  }
  return 0;
}
