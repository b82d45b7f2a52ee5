// The program's own words in the viewer's language, through gettext (English
// in the source, the translations in po/). The system's own texts (the
// window captions, the error-box messages, the new-version window) never go
// through it: they read the same in every locale.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velnara::ui {

// The program's message catalogue, and the folder its translations are
// installed under.
inline constexpr const char* kTextDomain = "velnara-tv";

// `text` in the viewer's language (as the locale chose at start-up), or as it
// stands where there is no translation.
const char* Tr(const char* text);
// The form of `one` or `many` that the viewer's language takes for `n`.
const char* TrN(const char* one, const char* many, unsigned long n);
// Marks a text of a table for translation where it stands; Tr translates it
// where it is used.
constexpr const char* TrLater(const char* text) { return text; }

// `pattern` with each "{}" replaced by the next of `values`, in order (a
// translation may not reorder them). Plain text in, plain text out.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The folder of the translations for a program at `executable_path`: the
// installed layout's share/locale beside its bin/ folder (the package's, a
// local installation's or the build's own), when it exists; otherwise
// `fallback`, where the build installs them.
std::string TranslationsFolderFor(std::string_view executable_path, const std::string& fallback);

// Binds the catalogue to the translations of the running program. Called at
// start-up, before any text is shown; the locale itself is set as GTK starts.
void BindTranslations();

}  // namespace velnara::ui
