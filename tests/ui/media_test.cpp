// What a stream needs of GStreamer and what is missing: the pieces each kind
// of report names, and the registry deciding what is installed (elements
// hidden by rank, as GST_PLUGIN_FEATURE_RANK hides them). A real stream
// looked into: stream_look_test.cpp.
#include "browser/media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_test_support.h"

namespace velnara::ui {
namespace {

using namespace testing;  // the pieces, and the decoders hidden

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

}  // namespace
}  // namespace velnara::ui
