// What a stream needs of GStreamer and what is missing: the pieces each kind
// of report names, the registry deciding what is installed (elements hidden
// by rank, as GST_PLUGIN_FEATURE_RANK hides them), and a real stream looked
// into.
#include "browser/media.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "ui_test_support.h"

namespace velnara::ui {
namespace {

// Expected values shared by the tables below. Each pairs the wording used in the notice with the
// package named beside it. Several pieces share a package, which the notice test relies on to
// check that a package is listed once. The tests compare these through Names, so a change of
// wording or package in the program has to be made here too.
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

// Flattens a list to one string so that EXPECT_EQ compares wording, package, order and repeats at
// once and prints a readable difference. An empty list gives "", which is how the tests express
// that nothing was named.
std::string Names(const std::vector<MediaPiece>& pieces) {
  std::string names;
  for (const MediaPiece& piece : pieces) names += "[" + piece.what + " / " + piece.package + "]";
  return names;
}

// Checks the reading of the text alone: no element is hidden and GStreamer is not initialised
// here. Codecs come out in the order written and the container last, so "avc1.4d401f, ac-3" in
// video/mp2t gives H.264, AC-3, MPEG-TS. An unknown codec such as vorbis is passed over without
// losing its neighbours, and letter case does not matter. For audio/mpeg the mpegversion field
// decides: 4 means AAC, while 1 or no field means MPEG audio.
TEST(MediaPiecesTest, EachReportNamesWhatItCallsFor) {
  struct Case {
    std::string report;
    std::vector<MediaPiece> named;
  };
  for (const Case& c : std::vector<Case>{
           // MIME types with codecs, as web players ask.
           {"video/mp4; codecs=\"avc1.42E01E, mp4a.40.2\"", {kH264, kAac, kMp4}},
           {"video/mp4;codecs=avc3.640028", {kH264, kMp4}},
           {"video/mp4; codecs=\"hev1.1.6.L93.B0\"", {kHevc, kMp4}},
           {"video/mp4; codecs=\"hvc1.2.4.L120.90\"", {kHevc, kMp4}},
           {"audio/mp4; codecs=\"mp4a.40.5\"", {kAac, kMp4}},
           {"audio/mp4; codecs=\"mp4a.6B\"", {kMpegAudio, kMp4}},
           {"audio/mp4; codecs=\"mp4a.69\"", {kMpegAudio, kMp4}},
           {"audio/mp4; codecs=\"ac-3\"", {kAc3, kMp4}},
           {"AUDIO/MP4; CODECS=\"EC-3\"", {kEac3, kMp4}},
           {"audio/webm; codecs=opus", {kOpus, kWebm}},
           {"video/webm; codecs=\"vp8, vorbis\"", {kVp8, kWebm}},
           {"video/webm; codecs=\"vp09.00.10.08\"", {kVp9, kWebm}},
           {"video/webm; codecs=vp9", {kVp9, kWebm}},
           {"video/mp4; codecs=\"av01.0.04M.08\"", {kAv1, kMp4}},
           {"video/mp2t; codecs=\"avc1.4d401f, ac-3\"", {kH264, kAc3, kTs}},
           {"video/mp2t", {kTs}},
           {"application/vnd.apple.mpegurl", {kHls}},
           {"application/x-mpegURL", {kHls}},
           {"application/dash+xml", {kDash}},
           {"audio/mpeg", {kMpegAudio}},
           // GStreamer's installer detail and a stream's own caps.
           {"gstreamer|1.0|velnara-tv|H.265 (Main Profile) decoder|decoder-video/x-h265, "
            "stream-format=(string)byte-stream, profile=(string)main",
            {kHevc}},
           {"gstreamer|1.0|velnara-tv|MPEG-2 Video decoder|decoder-video/mpeg, "
            "mpegversion=(int)2, systemstream=(boolean)false",
            {kMpeg2}},
           {"gstreamer|1.0|velnara-tv|AC-3 decoder|decoder-audio/x-ac3", {kAc3}},
           {"audio/x-eac3, framed=(boolean)true", {kEac3}},
           {"audio/mpeg, mpegversion=(int)1, layer=(int)2", {kMpegAudio}},
           {"audio/mpeg, mpegversion=(int)4, stream-format=(string)adts", {kAac}},
           {"video/x-h264, stream-format=(string)avc", {kH264}},
           // Nothing the program knows: nothing named.
           {"", {}},
           {"error 4", {}},
           {"audio/flac", {}},
           // A codec the program does not know: only its container.
           {"video/mp4; codecs=\"flac\"", {kMp4}},
           {"gstreamer|1.0|velnara-tv|RTSP source|urisource-rtsp", {}},
           {"text/html", {}},
           {"video/mp4x; codecs=\"avc1x\"", {}},
       }) {
    // All rows share this assertion, so the report is printed to tell which one failed.
    EXPECT_EQ(Names(PiecesNamedBy(c.report)), Names(c.named)) << c.report;
  }
}

// The decoders of a kind hidden by rank, as GST_PLUGIN_FEATURE_RANK=name:0
// hides them from WebKit, and put back afterwards.
class HiddenElements {
 public:
  // Ranks live in the process-wide registry, so the hiding reaches every lookup in the process
  // until this object is destroyed. Names must be distinct: a repeated one would record the rank
  // already lowered, and the destructor, going forward through the list, would end by putting that
  // one back.
  explicit HiddenElements(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      GstElementFactory* factory = gst_element_factory_find(name.c_str());
      // An element that is not installed cannot be picked anyway, so a list may name alternatives
      // that are absent on a given machine.
      if (factory == nullptr) continue;
      // The old rank is read before it is overwritten on the next line; the other way round,
      // GST_RANK_NONE would be saved and later restored. The reference returned by the find call
      // is kept here too, and released in the destructor.
      hidden_.push_back({factory, gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory))});
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
    }
  }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so one
  // test's hiding does not leak into the next.
  ~HiddenElements() {
    for (auto& [factory, rank] : hidden_) {
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), rank);
      gst_object_unref(factory);
    }
  }
  // A copy would restore the ranks twice and release references it never took.
  HiddenElements(const HiddenElements&) = delete;
  HiddenElements& operator=(const HiddenElements&) = delete;

 private:
  // Each factory with the reference held on it and the rank it had before hiding.
  std::vector<std::pair<GstElementFactory*, guint>> hidden_;
};

// A list has to cover every installed decoder of its format: one left with its rank still takes
// the stream, and then nothing counts as missing.
const std::vector<std::string> kAc3Decoders = {"a52dec", "avdec_ac3", "avdec_ac3_fixed"};
const std::vector<std::string> kHevcDecoders = {"avdec_h265", "libde265dec"};

class MediaRegistryTest : public ::testing::Test {
 protected:
  // The registry can be searched only after initialisation. Repeated calls are harmless, so each
  // test may make its own, and a failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr)); }
};

// MissingForStream keeps, of the pieces a report names, those that no ranked element covers. With
// the AC-3 decoders hidden, "avc1.4d401f, ac-3" in video/mp2t names H.264, AC-3 and MPEG-TS, but
// only AC-3 remains.
TEST_F(MediaRegistryTest, OnlyWhatNoRankedElementTakesInIsMissing) {
  struct Case {
    std::vector<std::string> hidden;
    std::string report;
    std::vector<MediaPiece> missing;
  };
  for (const Case& c : std::vector<Case>{
           // The test machine has every package: nothing missing.
           {{}, "video/mp2t; codecs=\"avc1.4d401f, ac-3\"", {}},
           {{}, "gstreamer|1.0|velnara-tv|x|decoder-video/x-h265", {}},
           {kAc3Decoders, "video/mp2t; codecs=\"avc1.4d401f, ac-3\"", {kAc3}},
           {kAc3Decoders, "audio/x-ac3", {kAc3}},
           // E-AC-3 has a decoder of its own.
           {kAc3Decoders, "audio/mp4; codecs=ec-3", {}},
           {kHevcDecoders, "gstreamer|1.0|velnara-tv|x|decoder-video/x-h265", {kHevc}},
           {kHevcDecoders, "video/mp4; codecs=\"hev1.1.6.L93.B0,mp4a.40.2\"", {kHevc}},
           {{"mpeg2dec", "avdec_mpeg2video", "avdec_mpegvideo"},
            "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false",
            {kMpeg2}},
           {{"avdec_h264", "openh264dec"}, "video/mp4;codecs=\"avc1.42c01e,mp4a.40.2\"", {kH264}},
           {{"avdec_h264", "openh264dec", "avdec_aac", "avdec_aac_fixed", "avdec_aac_latm", "faad"},
            "video/mp4;codecs=\"avc1.42c01e,mp4a.40.2\"",
            {kH264, kAac}},
           // Hiding one of two decoders leaves the other.
           {{"mpeg2dec"}, "video/mpeg, mpegversion=(int)2", {}},
           {{"tsdemux"}, "video/mp2t", {kTs}},
           // A report naming what the page does not need names only what is
           // missing of it: a refused type that names nothing names nothing.
           {kAc3Decoders, "video/mp4; codecs=\"avc1.42c01e\"", {}},
           {kAc3Decoders, "error 4", {}},
       }) {
    // Made inside the loop body, so the ranks are back before the next row hides its own set.
    HiddenElements hidden(c.hidden);
    EXPECT_EQ(Names(MissingForStream(c.report)), Names(c.missing)) << c.report;
  }
}

TEST_F(MediaRegistryTest, APagesTypeNamesOnlyWhatItsMimeTypeAndCodecsName) {
  struct Case {
    std::string type;
    std::vector<MediaPiece> missing;
  };
  // Hidden for all rows, so that an empty result for an H.265 text comes from the form of the text
  // and not from a decoder being there. The same installer detail yields the HEVC piece in the
  // test above, where the report is a stream's. The last row is well formed, but its H.264 decoder
  // and MP4 demuxer are installed.
  HiddenElements hidden(kHevcDecoders);
  for (const Case& c : std::vector<Case>{
           {"video/mp4; codecs=\"hev1.1.6.L93.B0\"", {kHevc}},
           {"video/mp2t; codecs=\"hvc1.1.6.L93.B0, mp4a.40.2\"", {kHevc}},
           // What a page cannot say for GStreamer: its installer detail, a
           // stream's caps, codecs in a type no container has.
           {"gstreamer|1.0|page|H.265 decoder|decoder-video/x-h265", {}},
           {"video/x-h265, stream-format=(string)byte-stream", {}},
           {"type video/mp4; codecs=\"hev1.1.6.L93.B0\"", {}},
           {"anything; codecs=hev1", {}},
           {"video/mp4; codecs=\"avc1.42E01E\"", {}},
       }) {
    EXPECT_EQ(Names(MissingForPageType(c.type)), Names(c.missing)) << c.type;
  }
}

// Pieces and packages are counted separately for the grammar. H.264 with AAC is two pieces from
// one package: "are not installed", yet "The package ... brings them". With three pieces, commas
// separate all but the last, which follows "and"; packages keep the order of their first piece. An
// empty list gives an empty notice.
TEST(MediaNoticeTest, NamesEachPieceAndEachPackageOnce) {
  struct Case {
    std::vector<MediaPiece> missing;
    std::string notice;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{kAc3},
            "This channel cannot be played: an AC-3 sound decoder is not installed. The package "
            "gstreamer1.0-libav brings it."},
           {{kH264, kAac},
            "This channel cannot be played: an H.264 video decoder and an AAC sound decoder are "
            "not installed. The package gstreamer1.0-libav brings them."},
           {{kMpeg2, kMpegAudio, kTs},
            "This channel cannot be played: an MPEG-2 video decoder, an MPEG audio (MP2, MP3) "
            "sound decoder and an MPEG-TS demuxer are not installed. The packages "
            "gstreamer1.0-libav, gstreamer1.0-plugins-good and gstreamer1.0-plugins-bad bring "
            "them."},
       }) {
    EXPECT_EQ(MissingMediaNotice(c.missing), c.notice);
  }
}

// A few seconds of MPEG-TS, 640x360 at a low bit rate, written by GStreamer.
std::string WriteStream(const std::filesystem::path& file, const std::string& video,
                        const std::string& audio) {
  // `video` and `audio` are pipeline fragments, an encoder and its parser, and both branches join
  // the muxer through its name "mux". The num-buffers limits make the sources end by themselves;
  // without them no end of stream would arrive. The path is inserted unquoted, so it must not
  // contain spaces.
  const std::string description =
      "mpegtsmux name=mux ! filesink location=" + file.string() +
      " videotestsrc num-buffers=25 ! video/x-raw,width=640,height=360,framerate=25/1 ! "
      "videoconvert ! video/x-raw,format=I420 ! " +
      video + " ! queue ! mux. audiotestsrc num-buffers=40 ! audioconvert ! " + audio +
      " ! queue ! mux.";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    // The message is copied before the error that owns it is freed. The caller expects "", so this
    // text becomes the test's failure output.
    const std::string why = error != nullptr ? error->message : "?";
    g_clear_error(&error);
    return why;
  }
  // The parser can return a pipeline and still set an error for something it recovered from, so it
  // is freed on this path as well.
  g_clear_error(&error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Blocks until the sink has taken the whole stream or an element fails, for at most 60 seconds.
  // A timeout gives null, which counts as a failure below.
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  // A pipeline has to be brought to the NULL state before its last reference goes; this also
  // closes the file, which the tests read next.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok ? "" : "the stream was not written";
}

class StreamProbeTest : public velnara::testing::ScratchDirTest {
 protected:
  void SetUp() override {
    // This override replaces the base class's set-up, so it has to be called explicitly.
    ScratchDirTest::SetUp();
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  }

  // What the probe of `uri` found no decoder for, as the pieces it names.
  std::vector<MediaPiece> Probe(const std::string& uri) {
    // Both variables are declared before the probe because its callback writes to them by
    // reference; being destroyed in reverse order, they outlive it.
    bool done = false;
    std::vector<MediaPiece> missing;
    StreamProbe probe(uri, [&](const std::vector<std::string>& parts) {
      done = true;
      for (const std::string& caps : parts) {
        // The registry is consulted here, when the probe reports, so a caller's HiddenElements
        // must live until Probe returns. Repeats are kept: a piece reported twice would show up in
        // the comparison.
        for (const MediaPiece& piece : MissingForStream(caps)) missing.push_back(piece);
      }
    });
    // Without this check a probe that never reported would look like one that found nothing
    // missing. ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(testing::PumpUntil([&] { return done; }, 30)) << uri;
    return missing;
  }
};

TEST_F(StreamProbeTest, NamesTheStreamsPartThatNoDecoderTakes) {
  struct Case {
    std::string video, audio;
    std::vector<std::string> hidden;
    std::vector<MediaPiece> missing;
  };
  // Gives each row a file of its own: stream0.ts, stream1.ts and so on.
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"x264enc speed-preset=ultrafast bitrate=300 ! h264parse",
            "avenc_ac3 ! ac3parse",
            kAc3Decoders,
            {kAc3}},
           {"x265enc speed-preset=ultrafast bitrate=300 ! h265parse",
            "avenc_aac ! aacparse",
            kHevcDecoders,
            {kHevc}},
           // With every decoder there: nothing, however the demuxer gives
           // the parts out.
           {"x264enc speed-preset=ultrafast bitrate=300 ! h264parse",
            "avenc_aac ! aacparse",
            kAc3Decoders,
            {}},
           {"x265enc speed-preset=ultrafast bitrate=300 ! h265parse",
            "avenc_ac3 ! ac3parse",
            {},
            {}},
           {"mpeg2enc format=3 bitrate=600 ! mpegvideoparse", "avenc_mp2 ! mpegaudioparse", {}, {}},
           {"mpeg2enc format=3 bitrate=600 ! mpegvideoparse",
            "avenc_mp2 ! mpegaudioparse",
            {"mpeg2dec", "avdec_mpeg2video", "avdec_mpegvideo"},
            {kMpeg2}},
       }) {
    const std::filesystem::path file =
        std::filesystem::current_path() / ("stream" + std::to_string(n++) + ".ts");
    // The writing needs the encoders named in the row, and stops the whole test if one is not
    // there.
    ASSERT_EQ(WriteStream(file, c.video, c.audio), "") << c.video;
    // Placed after the writing, so the lowered ranks cover just the probe and its lookups.
    HiddenElements hidden(c.hidden);
    // GStreamer allocates this string; it is released with g_free once Probe has taken its own
    // copy.
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    EXPECT_EQ(Names(Probe(uri)), Names(c.missing)) << c.video << " + " << c.audio;
    g_free(uri);
  }
}

// A stream server on the loopback address whose first answer is "404 Not
// Found" (a live segment gone between its playlist and its fetch), and every
// later one the stream `body`.
class FirstNotFound {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  // Listening starts before the constructor returns, so a client can connect at once, even if the
  // thread has not reached accept yet.
  explicit FirstNotFound(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&in), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &size) != 0) {
      // A fatal assertion cannot be used in a constructor, so the failure is recorded without
      // leaving it.
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(in.sin_port);
    // Started last, since Serve uses the socket and the body.
    thread_ = std::thread([this] { Serve(); });
  }
  ~FirstNotFound() {
    // The order matters: the flag is set first, then shutdown wakes a thread blocked in accept,
    // which returns an error and ends Serve. The descriptor is closed only after the join, so its
    // number cannot be reused while the thread still uses it.
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live/1.ts"; }
  int answered() const { return answered_; }

 private:
  void Serve() {
    while (!stopping_) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      // The request is neither parsed nor checked: any path gets the same answer. A connection
      // that closes without sending anything is not counted and does not use up the 404.
      if (read(client, request, sizeof request) > 0) {
        const std::string answer =
            answered_++ == 0
                ? std::string(
                      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n")
                : "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        // A write may take only part of a large body, so the loop continues from what was sent and
        // gives up when the client is gone.
        for (size_t sent = 0; sent < answer.size();) {
          const ssize_t n = write(client, answer.data() + sent, answer.size() - sent);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      }
      close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Atomic because the server thread counts while the test's thread reads.
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST_F(StreamProbeTest, LooksAgainWhenTheFirstLookFoundNothing) {
  const std::filesystem::path file = std::filesystem::current_path() / "again.ts";
  ASSERT_EQ(WriteStream(file, "x265enc speed-preset=ultrafast bitrate=300 ! h265parse",
                        "avenc_aac ! aacparse"),
            "");
  std::ifstream in(file, std::ios::binary);
  // The stream is loaded whole, in binary mode, so the bytes served and their announced length
  // match the file.
  FirstNotFound server(std::string(std::istreambuf_iterator<char>(in), {}));
  HiddenElements hidden(kHevcDecoders);
  EXPECT_EQ(Names(Probe(server.uri())), Names({kHevc}));
  // The first answer holds no stream, so the HEVC piece can only come from a later request. More
  // than two are allowed, as the client may fetch the address several times in one look.
  EXPECT_GE(server.answered(), 2);
}

TEST_F(StreamProbeTest, AServerThatIsDownNamesNothing) {
  // Port 1 of the loopback address: nothing listens there.
  EXPECT_EQ(Names(Probe("http://127.0.0.1:1/live/1|c03")), "");
  // This is not a URI at all, yet the probe still has to report, with nothing that names a piece;
  // otherwise the wait inside Probe would fail the test.
  EXPECT_EQ(Names(Probe("not an address")), "");
}

}  // namespace
}  // namespace velnara::ui
