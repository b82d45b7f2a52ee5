// What a TV stream needs of the media framework under the browser: where a
// stream cannot be played, which decoders or demuxers are missing and the
// package that brings each (HLS is switched on at start-up, ui/startup.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnara::ui {

// One piece of the media framework that a stream needs.
struct MediaPiece {
  std::string what;     // in the viewer's words: "an H.264 video decoder"
  std::string package;  // the Debian package that brings it
};

// The pieces that `report` (what a page asked the media framework for and
// was refused: a MIME type with its codecs, or "error N" for a media element
// that could not play its stream) needs and that are not installed. Only
// what is really missing is named, whatever the page reports.
std::vector<MediaPiece> MissingForStream(std::string_view report);

// The notice for missing pieces, plain text; "" when none is missing.
std::string MissingMediaNotice(const std::vector<MediaPiece>& missing);

}  // namespace velnara::ui
