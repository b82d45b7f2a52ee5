// Text as GTK shows it: labels and layouts stop at a NUL byte, so a NUL in a
// channel entry is shown as the visible U+2400 instead.
#pragma once

#include <string>
#include <string_view>

namespace velnara::ui {

// `text` with each NUL byte as U+2400, and an ellipsis after it when `cut`
// says that it is the start of something longer.
inline std::string VisibleText(std::string_view text, bool cut) {
  std::string out;
  out.reserve(text.size() + 3);
  for (const char c : text) {
    if (c == '\0') {
      out += "\u2400";
    } else {
      out += c;
    }
  }
  if (cut) out += "\u2026";
  return out;
}

}  // namespace velnara::ui
