// What the media tests share: the pieces the program names, decoders hidden
// from GStreamer by rank, and short streams written by GStreamer as fixtures.
#pragma once

#include <gst/gst.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "browser/media.h"

namespace velnara::ui::testing {

// Gives media tests their expected values and their surroundings. The pieces pair a description
// with a package, and Names flattens a list of them into one string, so that expected and actual
// lists compare as text. HiddenElements changes ranks in the GStreamer registry, which the whole
// process shares, so a lookup sees the change only while the object lives. WriteStream runs a
// pipeline to its end before it returns. Both need GStreamer initialised first.
const MediaPiece kH264{"an H.264 video decoder", "gstreamer1.0-libav"};
const MediaPiece kHevc{"an H.265 (HEVC) video decoder", "gstreamer1.0-libav"};
const MediaPiece kMpeg2{"an MPEG-2 video decoder", "gstreamer1.0-libav"};
const MediaPiece kAac{"an AAC sound decoder", "gstreamer1.0-libav"};
const MediaPiece kMpegAudio{"an MPEG audio (MP2, MP3) sound decoder", "gstreamer1.0-plugins-good"};
const MediaPiece kAc3{"an AC-3 sound decoder", "gstreamer1.0-libav"};
const MediaPiece kEac3{"an E-AC-3 sound decoder", "gstreamer1.0-libav"};
const MediaPiece kOpus{"an Opus sound decoder", "gstreamer1.0-plugins-base"};
const MediaPiece kVp8{"a VP8 video decoder", "gstreamer1.0-plugins-good"};
const MediaPiece kVp9{"a VP9 video decoder", "gstreamer1.0-plugins-good"};
const MediaPiece kAv1{"an AV1 video decoder", "gstreamer1.0-plugins-bad"};
const MediaPiece kTs{"an MPEG-TS demuxer", "gstreamer1.0-plugins-bad"};
const MediaPiece kHls{"an HLS demuxer", "gstreamer1.0-plugins-good"};
const MediaPiece kDash{"a DASH demuxer", "gstreamer1.0-plugins-good"};
const MediaPiece kMp4{"an MP4 demuxer", "gstreamer1.0-plugins-good"};
const MediaPiece kWebm{"a WebM demuxer", "gstreamer1.0-plugins-good"};

inline std::string Names(const std::vector<MediaPiece>& pieces) {
  std::string names;
  // Order and repeats count in a comparison: {kTs} gives "[an MPEG-TS demuxer /
  // gstreamer1.0-plugins-bad]", and an empty list gives "".
  for (const MediaPiece& piece : pieces) names += "[" + piece.what + " / " + piece.package + "]";
  return names;
}

// The decoders of a kind hidden by rank, as GST_PLUGIN_FEATURE_RANK=name:0
// hides them from WebKit, and put back afterwards.
class HiddenElements {
 public:
  explicit HiddenElements(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      GstElementFactory* factory = gst_element_factory_find(name.c_str());
      // An element not installed here has nothing to hide, so a list may name alternatives that
      // only some machines have.
      if (factory == nullptr) continue;
      // The rank is read before it is overwritten below, and the reference from the find is kept
      // until the destructor.
      hidden_.push_back({factory, gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory))});
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
    }
  }
  ~HiddenElements() {
    for (auto& [factory, rank] : hidden_) {
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), rank);
      gst_object_unref(factory);
    }
  }
  // A copy would release the same factory references a second time.
  HiddenElements(const HiddenElements&) = delete;
  HiddenElements& operator=(const HiddenElements&) = delete;

 private:
  std::vector<std::pair<GstElementFactory*, guint>> hidden_;
};

// A second of a stream, 640x360 at a low bit rate, written by GStreamer in
// `mux` (MPEG-TS unless told); "" when written, else why not.
inline std::string WriteStream(const std::filesystem::path& file, const std::string& video,
                               const std::string& audio, const std::string& mux = "mpegtsmux") {
  // Both sources stop after a fixed number of buffers, which is what brings the end of stream.
  // Each queue gives its branch a thread of its own, so the muxer can wait for one branch without
  // stalling the other.
  const std::string description =
      mux + " name=mux ! filesink location=" + file.string() +
      " videotestsrc num-buffers=25 ! video/x-raw,width=640,height=360,framerate=25/1 ! "
      "videoconvert ! video/x-raw,format=I420 ! " +
      video + " ! queue ! mux. audiotestsrc num-buffers=40 ! audioconvert ! " + audio +
      " ! queue ! mux.";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    const std::string why = error != nullptr ? error->message : "?";
    g_clear_error(&error);
    return why;
  }
  // The parser can return a pipeline and still set an error for a recoverable problem.
  g_clear_error(&error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Null after 60 seconds with neither message, which counts as a failure below.
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  // An element must be back in the NULL state before its last reference goes; this also closes the
  // file.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok ? "" : "the stream was not written";
}

}  // namespace velnara::ui::testing
