// Looks into a channel's stream to learn its parts' codecs, for the program
// to name the decoders that are missing: the few requests from the stream's
// address to its first media bytes go through the pages' own proxy, which
// judges each address as it judges the page's connections; they are bounded
// in size and time and follow no redirect; GStreamer is handed only the bytes
// read, in memory, and never reaches the network itself.
#pragma once

#include <gst/gst.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gobject_ptr.h"

namespace velnara::ui {

class StreamLook {
 public:
  // What one look reads in all: a playlist or a manifest (the master
  // playlist, its variant), and the stream's first media bytes (a variant's
  // init segment and first segment, or a continuous stream's start).
  static constexpr std::size_t kTextBytes = 1 << 20;
  static constexpr std::size_t kMediaBytes = 2 << 20;
  static constexpr std::size_t kLookBytes = 2 * kTextBytes + kMediaBytes;
  // The time one look's requests have together, and GStreamer then has for
  // the bytes read.
  static constexpr unsigned kReadMs = 4000;
  static constexpr unsigned kParseMs = 2000;
  // A stream is looked into twice at most, the second time only when the
  // first found nothing of its media (a live stream's server slow, or a
  // segment gone between its playlist and its fetch).
  static constexpr int kLooks = 2;

  using Done = std::function<void(const std::vector<std::string>& parts)>;

  // Looks into `uri` (http or https) through the proxy at `proxy_uri` (empty: no
  // look at all), asking as the pages do (`user_agent`). `done` is told once,
  // from the main loop, the caps of the stream's parts for MissingForStream
  // to judge: its kind where a playlist or manifest was read (HLS, DASH),
  // then each part GStreamer found at its codec or found no element for (a
  // container too), or the media types and codecs a DASH manifest states;
  // none when the stream could not be reached. Destroying the look stops it
  // without a word.
  StreamLook(const std::string& uri, const std::string& proxy_uri, const std::string& user_agent,
             Done done);
  ~StreamLook();
  StreamLook(const StreamLook&) = delete;
  StreamLook& operator=(const StreamLook&) = delete;

  struct Hop;

 private:
  struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
  };
  using UriPtr = std::unique_ptr<GUri, UriUnref>;

  enum class Step { kStream, kVariant, kInit, kSegment };
  // A look from the stream's address.
  void Begin();
  // A request for `address` (relative to the playlist that named it);
  // false when it cannot be made.
  bool Request(const std::string& address, Step step);
  // A request ended, answered with its body (as much of it as its bound
  // and the time let in) or not answered.
  void Hopped(Hop& hop, bool answered);
  static gboolean OnLate(gpointer data);
  // The media bytes read to GStreamer; Finish when there is nothing to hand.
  void Parse();
  static gboolean OnBusMessage(GstBus* bus, GstMessage* message, StreamLook* self);
  void BusMessage(GstMessage* message);
  static void OnPadAdded(GstElement* decoder, GstPad* pad, StreamLook* self);
  static void OnNoMorePads(GstElement* decoder, StreamLook* self);
  void AddPart(const GstCaps* caps);
  // Tells `done_` once, from an idle moment of the main loop, unless
  // another look is due.
  void Finish();
  // Ends the request and the pipeline on their way.
  void Stop();

  std::string uri_;
  Done done_;
  GObjectPtr<SoupSession> session_;
  int looks_ = 0;
  Hop* hop_ = nullptr;     // the request on its way, if any
  UriPtr base_;            // the playlist's address, which its entries are relative to
  std::string segment_;    // the first segment, asked for after the init segment
  std::string container_;  // caps of the playlist's or manifest's kind
  std::string media_;      // bytes for GStreamer
  bool late_ = false;      // the requests' time is up
  guint timeout_ = 0;
  guint finish_ = 0;
  bool finished_ = false;
  GstElement* pipeline_ = nullptr;
  guint bus_watch_ = 0;
  std::mutex mutex_;  // for parts_, found on streaming threads
  std::vector<std::string> parts_;
};

}  // namespace velnara::ui
