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

// Runs in the page before its scripts: tells the program, through the
// script message handler kMediaReportHandler, what media a page was refused.
extern const char kMediaReportScript[];
constexpr const char* kMediaReportHandler = "velnaraMedia";

// Runs in the program's own script world in each frame: tells the program,
// through kPlayingHandler in that world, whether any of the frame's media
// plays, each time that changes: "<frame> 1" or "<frame> 0", the frame named
// by a word of its own. Read from the media elements themselves, which the
// page's scripts cannot stand in for.
extern const char kPlayingScript[];
constexpr const char* kPlayingHandler = "velnaraPlaying";
constexpr const char* kProgramWorld = "velnara";

// Runs in the program's own script world in each frame. WebKit draws no
// picture for a <video> element itself in full screen when it draws without
// compositing (a black screen with its controls; any other element shows):
// such a video is made to fill the page instead, the element full screen is
// left, and the program, told through kVideoFillHandler, keeps the window
// full screen. velnaraUnfill() in that world puts the video back.
extern const char kVideoFillScript[];
constexpr const char* kVideoFillHandler = "velnaraVideoFill";

}  // namespace velnara::ui
