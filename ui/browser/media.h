// What a TV stream needs of the media framework under the browser: where a
// stream cannot be played, which decoders or demuxers are missing and the
// package that brings each (HLS is switched on at start-up, ui/startup.h).
#pragma once

#include <gst/gst.h>

#include <string>
#include <string_view>
#include <vector>

namespace velnara::ui {

// One piece of the media framework that a stream needs.
struct MediaPiece {
  std::string what;     // in the viewer's words: "an H.264 video decoder"
  std::string package;  // the Debian package that brings it

  bool operator==(const MediaPiece&) const = default;
};

// The pieces that `report` names, installed or not. A report is what a page
// asked the media framework for and was refused (a MIME type with its
// codecs: `video/mp4; codecs="avc1.42E01E, mp4a.40.2"`), GStreamer's
// installer detail of a missing plugin ("gstreamer|1.0|...|decoder-<caps>")
// or a stream's caps ("video/x-h265, ..."). What the program does not know
// names nothing.
std::vector<MediaPiece> PiecesNamedBy(std::string_view report);

// Of the pieces `report` names, those that are not installed: no element of
// the kind with a nonzero rank in GStreamer's registry takes them in (a
// rank of 0 hides an element from WebKit as from this). Only what is really
// missing is named, whatever the report says.
std::vector<MediaPiece> MissingForStream(std::string_view report);

// As MissingForStream, for a MIME type with its codecs that a page asked
// about: only what the type and its codecs name (a page's word is a hint,
// never GStreamer's own).
std::vector<MediaPiece> MissingForPageType(std::string_view type);

// The notice for missing pieces, plain text; "" when none is missing.
std::string MissingMediaNotice(const std::vector<MediaPiece>& missing);

// The caps of the codecs whose decoders the program knows, one structure
// each ("video/x-h264; audio/x-ac3; ..."): where a look into a stream stops,
// before any decoder.
std::string CodecCaps();

}  // namespace velnara::ui
