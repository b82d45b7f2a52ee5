// A generated list.txt for the benchmarks: Cyrillic Windows-1251 names in the
// "name|number,extra" form, about 30 bytes a line.
#pragma once

#include <string>

namespace velnara::bench {

inline std::string GenerateChannelList(int lines) {
  // "Канал " and "Россия " in Windows-1251.
  const std::string names[] = {"\xCA\xE0\xED\xE0\xEB ", "\xD0\xEE\xF1\xF1\xE8\xFF "};
  std::string out;
  out.reserve(static_cast<size_t>(lines) * 32);
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    out += names[i % 2];
    out += n;
    out += '|';
    out += n;
    out += i % 3 == 0 ? ",HD live\r\n" : ",SD\r\n";
  }
  return out;
}

}  // namespace velnara::bench
