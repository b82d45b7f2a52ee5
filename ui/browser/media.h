// What a TV stream needs of the media framework under the browser: where a
// stream cannot be played, which decoders or demuxers are missing and the
// package that brings each (HLS is switched on at start-up, ui/startup.h).
#pragma once

#include <gst/gst.h>

#include <functional>
#include <mutex>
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

// Looks into a stream as the web process reads it (GStreamer's
// uridecodebin, this process's registry) down to its parts' codecs, decoding
// nothing: `done` is told once the caps of each part, and of what GStreamer
// found no element for (a container too), for MissingForStream to judge;
// none when the stream could not be reached. Given up after a few seconds,
// and looked into once more if nothing was found (a live stream's server
// slow, or a segment gone between its playlist and its fetch); destroying
// the probe stops it without a word.
class StreamProbe {
 public:
  using Done = std::function<void(const std::vector<std::string>& parts)>;
  StreamProbe(const std::string& uri, Done done);
  ~StreamProbe();
  StreamProbe(const StreamProbe&) = delete;
  StreamProbe& operator=(const StreamProbe&) = delete;

 private:
  static gboolean OnBusMessage(GstBus* bus, GstMessage* message, StreamProbe* self);
  void BusMessage(GstMessage* message);
  static void OnPadAdded(GstElement* decoder, GstPad* pad, StreamProbe* self);
  static void OnNoMorePads(GstElement* decoder, StreamProbe* self);
  static gboolean OnTimeout(StreamProbe* self);
  // Reads the stream from its start; false when no pipeline can be made.
  bool Begin();
  // Tells `done_` once, from an idle moment of the main loop.
  void Finish();
  void Stop();
  void AddPart(const GstCaps* caps);

  std::string uri_;
  Done done_;
  int tries_ = 0;
  GstElement* pipeline_ = nullptr;
  guint bus_watch_ = 0;
  guint timeout_ = 0;
  guint finish_ = 0;
  bool finished_ = false;
  std::mutex mutex_;  // for parts_, found on streaming threads
  std::vector<std::string> parts_;
};

}  // namespace velnara::ui
