// What a TV stream needs of the media framework under the browser: HLS
// switched on, and, where a stream cannot be played, which decoders or
// demuxers are missing and the package that brings each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnara::ui {

// WebKit plays HLS in a plain <video> (as players that expect native HLS,
// video.js among them, do) only where its GStreamer HLS support is on, which
// it takes only from the environment: set for the program and its web
// processes before WebKit starts, unless the user set it.
void PrepareMediaFramework();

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
