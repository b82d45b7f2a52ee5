// Decoding of the channel files' 8-bit text into the Unicode (UTF-8) text the
// program holds, and the way back.
#pragma once

#include <string>
#include <string_view>

namespace velnara {

// A file is UTF-8 when all of its text is valid UTF-8; otherwise each byte is
// one Windows-1251 character. Each file decides for itself.
enum class TextEncoding { kUtf8, kWindows1251 };

bool IsValidUtf8(std::string_view bytes);
TextEncoding DetectEncoding(std::string_view text);

// Appends the UTF-8 form of `bytes` to `out`.
void AppendDecoded(std::string_view bytes, TextEncoding encoding, std::string& out);

// The length of the longest prefix of `utf8` of at most `max_bytes` bytes
// that ends at a character boundary.
size_t Utf8PrefixLength(std::string_view utf8, size_t max_bytes);

// Windows-1251 to UTF-8. Every one of the 256 bytes has a character (0x98,
// which the code page leaves unassigned, is U+0098), so no two bytes decode
// alike and the bytes can always be had back.
std::string DecodeWindows1251(std::string_view bytes);

}  // namespace velnara
