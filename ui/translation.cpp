/*
 * Looks texts up with gettext, in a catalogue folder worked out from the running executable, and
 * puts values into them afterwards.
 */
#include "translation.h"

#include <libintl.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace velnara::ui {

const char* Tr(const char* text) { return dgettext(kTextDomain, text); }

const char* TrN(const char* one, const char* many, unsigned long n) {
  return dngettext(kTextDomain, one, many, n);
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  size_t from = 0;
  // For "Channel {}" with "12", at is 8: "Channel " is copied, then "12", and from becomes 10.
  // Inserted values are not searched, so a "{}" inside one stays.
  for (size_t at = pattern.find("{}"); at != std::string_view::npos;
       at = pattern.find("{}", from)) {
    text.append(pattern, from, at - from);
    // Placeholders beyond the last value vanish; surplus values are ignored.
    if (value != values.end()) text.append(*value++);
    from = at + 2;
  }
  text.append(pattern, from, std::string_view::npos);
  return text;
}

std::string TranslationsFolderFor(std::string_view executable_path, const std::string& fallback) {
  const std::filesystem::path executable(executable_path);
  // For example, /usr/bin/tv gives /usr/share/locale.
  const std::filesystem::path folder = executable.parent_path().parent_path() / "share" / "locale";
  std::error_code error;
  if (!executable_path.empty() && std::filesystem::is_directory(folder, error)) {
    return folder.string();
  }
  return fallback;
}

void BindTranslations() {
  char path[PATH_MAX];
  // readlink adds no terminator, so n bounds the string; on failure the empty path selects the
  // fallback.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string executable = n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
  bindtextdomain(kTextDomain, TranslationsFolderFor(executable, VELNARA_LOCALE_DIR).c_str());
  // GTK shows UTF-8 whatever the locale's own character set.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace velnara::ui
