#include "browser/media.h"

#include <glib.h>
#include <gst/gst.h>

#include <algorithm>

#include "translation.h"

namespace velnara::ui {
namespace {

struct Piece {
  const char* what;
  const char* package;
  const char* caps;  // what it takes in
  GstElementFactoryListType type;
  // The words of a report that call for it.
  std::vector<const char*> words;
};

const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = {
      {TrLater("an H.264 video decoder"),
       "gstreamer1.0-libav",
       "video/x-h264",
       GST_ELEMENT_FACTORY_TYPE_DECODER,
       {"avc1", "avc3", "h264", "h.264", "error"}},
      {TrLater("an AAC sound decoder"),
       "gstreamer1.0-libav",
       "audio/mpeg, mpegversion=(int)4",
       GST_ELEMENT_FACTORY_TYPE_DECODER,
       {"mp4a", "aac", "error"}},
      {TrLater("an MPEG-TS demuxer"),
       "gstreamer1.0-plugins-bad",
       "video/mpegts, systemstream=(boolean)true",
       GST_ELEMENT_FACTORY_TYPE_DEMUXER,
       {"mp2t", "mpegts", "transport stream", "error"}},
      {TrLater("an HLS demuxer"),
       "gstreamer1.0-plugins-good",
       "application/x-hls",
       GST_ELEMENT_FACTORY_TYPE_DEMUXER,
       {"mpegurl", "x-hls", "hls", "error"}},
  };
  return pieces;
}

bool Installed(const Piece& piece) {
  GList* all = gst_element_factory_list_get_elements(piece.type, GST_RANK_MARGINAL);
  GstCaps* caps = gst_caps_from_string(piece.caps);
  GList* takers = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  const bool found = takers != nullptr;
  gst_plugin_feature_list_free(takers);
  gst_plugin_feature_list_free(all);
  gst_caps_unref(caps);
  return found;
}

}  // namespace

std::vector<MediaPiece> MissingForStream(std::string_view report) {
  std::string lower(report);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return {};
  std::vector<MediaPiece> missing;
  for (const Piece& piece : Pieces()) {
    const bool asked = std::any_of(piece.words.begin(), piece.words.end(), [&](const char* word) {
      return lower.find(word) != std::string::npos;
    });
    if (asked && !Installed(piece)) missing.push_back({piece.what, piece.package});
  }
  return missing;
}

std::string MissingMediaNotice(const std::vector<MediaPiece>& missing) {
  if (missing.empty()) return "";
  // "a, b and c", the pieces and the packages alike.
  const auto listed = [](const std::vector<std::string>& items) {
    std::string text = items.front();
    for (size_t i = 1; i < items.size(); ++i) {
      text =
          i + 1 == items.size() ? Fill(Tr("{} and {}"), {text, items[i]}) : text + ", " + items[i];
    }
    return text;
  };
  std::vector<std::string> pieces, packages;
  for (const MediaPiece& piece : missing) {
    pieces.push_back(Tr(piece.what.c_str()));
    if (std::find(packages.begin(), packages.end(), piece.package) == packages.end()) {
      packages.push_back(piece.package);
    }
  }
  const std::string what =
      Fill(TrN("This channel cannot be played: {} is not installed.",
               "This channel cannot be played: {} are not installed.", pieces.size()),
           {listed(pieces)});
  const char* bring = packages.size() > 1  ? Tr("The packages {} bring them.")
                      : pieces.size() == 1 ? Tr("The package {} brings it.")
                                           : Tr("The package {} brings them.");
  return what + " " + Fill(bring, {listed(packages)});
}

}  // namespace velnara::ui
