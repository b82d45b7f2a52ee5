// From a channel entry to the address the browser loads: the remote player
// page fed with the channel's live stream, or the special page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace velnara {

inline constexpr int32_t SpecialChannelNumber = 666;

// A channel number text that is not a valid integer. The message reads
// "'<text>' is not a valid integer value".
class ConversionError : public Error {
 public:
  explicit ConversionError(std::string_view text);
};

// The text between the first `start_marker` and the first `end_marker` after
// it. When `start_marker` does not occur, the search for `end_marker` starts
// at offset start_marker.size() - 1 (0 for an empty marker): for a
// one-character marker that is the whole text. Empty when `end_marker` is
// empty or does not occur there.
std::string_view ExtractBetween(std::string_view start_marker, std::string_view end_marker,
                                std::string_view text);

// The channel number text of an entry: between "|" and ",".
std::string_view ChannelNumberText(std::string_view entry);

// The channel's name as a viewer knows it: the text before the first "|",
// or the whole entry when it has none.
std::string_view ChannelName(std::string_view entry);
// The channel's number and name, as a banner shows them: "4 НТВ" for
// "НТВ|4," (the number as the address reads it: "666" for "$29A", the text
// as it stands where it reads none); either alone when the other is empty;
// the entry as it stands when it has no "|".
std::string ChannelTitle(std::string_view entry);

// The strict conversion to a signed 32-bit integer: leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x",
// "X", "0x" or "0X", and nothing after them. Decimal must fit the signed
// range; hexadecimal takes up to 32 bits, read as the signed value.
// Throws ConversionError.
int32_t ParseInt32(std::string_view text);
// The same conversion, with no value for a text that is not a number.
std::optional<int32_t> TryParseInt32(std::string_view text);

// The streaming server's port, which every stream address names.
inline constexpr std::uint16_t kStreamPort = 5021;

// The address for an entry: "http://<PlayerHost>/flashplay/VEDURizura.swf?src=http://"
// + server_host + ":5021/live/" + number + "|c03", or the special page for
// channel 666. Nothing is escaped. Throws ConversionError.
std::string BuildPlayerAddress(std::string_view entry, std::string_view server_host);

}  // namespace velnara
