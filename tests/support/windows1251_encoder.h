// UTF-8 back to Windows-1251, for tests that check that decoding loses no
// byte: the program itself never needs the way back.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "text_codec.h"

namespace velnara::testing {

// Characters the code page cannot hold become '?'. `utf8` must be valid UTF-8.
inline std::string EncodeWindows1251(std::string_view utf8) {
  static const std::map<std::string, char> bytes_of = [] {
    std::map<std::string, char> map;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      map[DecodeWindows1251(byte)] = byte[0];
    }
    return map;
  }();
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const auto it = bytes_of.find(std::string(utf8.substr(i, length)));
    out.push_back(it != bytes_of.end() ? it->second : '?');
    i += length;
  }
  return out;
}

}  // namespace velnara::testing
