#include "player_address.h"

#include "settings.h"

namespace velnara {
namespace {

constexpr std::string_view kPlayerPath = "/flashplay/VEDURizura.swf?src=http://";
constexpr std::string_view kStreamPortAndPath = ":5021/live/";
static_assert(kStreamPortAndPath.substr(1, 4) == "5021" && kStreamPort == 5021);
constexpr std::string_view kStreamSuffix = "|c03";
constexpr std::string_view kSpecialPagePath = "/page1.html";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appended piece by piece: GCC 12 at -O2 reports a false overlap
// (-Wrestrict) for "'" + std::string(text).
std::string ConversionMessage(std::string_view text) {
  std::string message = "'";
  message.append(text).append("' is not a valid integer value");
  return message;
}

}  // namespace

ConversionError::ConversionError(std::string_view text) : Error(ConversionMessage(text)) {}

std::string_view ExtractBetween(std::string_view start_marker, std::string_view end_marker,
                                std::string_view text) {
  const size_t at = start_marker.empty() ? std::string_view::npos : text.find(start_marker);
  size_t from;
  if (at != std::string_view::npos) {
    from = at + start_marker.size();
  } else {
    // For the one-byte "|" this is 0, so "4,НТВ", which has no bar, still yields "4".
    from = start_marker.empty() ? 0 : start_marker.size() - 1;
  }
  // substr throws when from is past the end, as with a missing three-byte marker in a one-byte
  // text (2 > 1), so this check comes first.
  if (from >= text.size() || end_marker.empty()) return {};
  const std::string_view rest = text.substr(from);
  const size_t end = rest.find(end_marker);
  return end == std::string_view::npos ? std::string_view() : rest.substr(0, end);
}

std::string_view ChannelNumberText(std::string_view entry) {
  return ExtractBetween("|", ",", entry);
}

std::string_view ChannelName(std::string_view entry) { return entry.substr(0, entry.find('|')); }

std::string ChannelTitle(std::string_view entry) {
  // Without this return "4,НТВ" would become "4 4,НТВ": the number is then the text before the
  // comma, and the name the whole entry.
  if (entry.find('|') == std::string_view::npos) return std::string(entry);
  std::string_view text = ChannelNumberText(entry);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The number as the address reads it ("$29A" is 666), where it reads one.
  const std::optional<int32_t> value = TryParseInt32(text);
  const std::string number = value ? std::to_string(*value) : std::string(text);
  const std::string_view name = ChannelName(entry);
  if (number.empty()) return std::string(name);
  if (name.empty()) return number;
  return number + " " + std::string(name);
}

std::optional<int32_t> TryParseInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A lone sign or prefix ("-", "$", "0x") is refused here; the loops below would read it as 0.
  if (i == text.size()) return std::nullopt;

  uint64_t value = 0;
  if (hex) {
    for (; i < text.size(); ++i) {
      const int d = HexDigit(text[i]);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(d);
      // Checked after each digit, value never passes 2^36, so 64 bits cannot wrap however long the
      // text is.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // The 32 bits are the signed value; a sign negates it in 32 bits.
    auto bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  // Negated while unsigned, because 2147483648 has no positive int32_t; it wraps to the bits of
  // -2147483648.
  return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(value))
                  : static_cast<int32_t>(value);
}

int32_t ParseInt32(std::string_view text) {
  const std::optional<int32_t> value = TryParseInt32(text);
  if (!value) throw ConversionError(text);
  return *value;
}

std::string BuildPlayerAddress(std::string_view entry, std::string_view server_host) {
  // An entry with no comma after its bar, such as "НТВ|4", gives an empty text and throws here.
  const int32_t number = ParseInt32(ChannelNumberText(entry));
  std::string address = "http://";
  if (number == SpecialChannelNumber) {
    address.append(SpecialPageHost).append(kSpecialPagePath);
    return address;
  }
  address.reserve(7 + PlayerHost.size() + kPlayerPath.size() + server_host.size() +
                  kStreamPortAndPath.size() + 11 + kStreamSuffix.size());
  address.append(PlayerHost).append(kPlayerPath).append(server_host).append(kStreamPortAndPath);
  address.append(std::to_string(number)).append(kStreamSuffix);
  return address;
}

}  // namespace velnara
