#include "browser/media.h"

#include <glib.h>

#include <algorithm>

#include "translation.h"

namespace velnara::ui {
namespace {

// What TV services send, each with the Debian 12 package whose plugin
// decodes or demuxes it at a nonzero rank (where two do, the one WebKit's
// own package recommends: gstreamer1.0-libav).
struct Piece {
  const char* what;
  const char* package;
  const char* caps;  // what it takes in
  GstElementFactoryListType type;
  // The codec strings of MIME types that call for it: whole, or followed by
  // a dot and the codec's profile ("avc1" calls for "avc1.42E01E").
  std::vector<const char*> codecs;
  // The MIME types that call for it, with or without codecs.
  std::vector<const char*> types;
};

constexpr GstElementFactoryListType kDecoder = GST_ELEMENT_FACTORY_TYPE_DECODER;
constexpr GstElementFactoryListType kDemuxer = GST_ELEMENT_FACTORY_TYPE_DEMUXER;

const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = {
      // avdec_h264
      {TrLater("an H.264 video decoder"),
       "gstreamer1.0-libav",
       "video/x-h264",
       kDecoder,
       {"avc1", "avc3"},
       {}},
      // avdec_h265 (libde265dec in -bad too)
      {TrLater("an H.265 (HEVC) video decoder"),
       "gstreamer1.0-libav",
       "video/x-h265",
       kDecoder,
       {"hev1", "hvc1"},
       {}},
      // avdec_mpeg2video (mpeg2dec in -ugly too)
      {TrLater("an MPEG-2 video decoder"),
       "gstreamer1.0-libav",
       "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false",
       kDecoder,
       {"mp4v.60", "mp4v.61", "mp4v.62", "mp4v.63", "mp4v.64", "mp4v.65", "mp2v"},
       {}},
      // avdec_aac (faad in -bad too)
      {TrLater("an AAC sound decoder"),
       "gstreamer1.0-libav",
       "audio/mpeg, mpegversion=(int){ 2, 4 }",
       kDecoder,
       {"mp4a.40", "mp4a.66", "mp4a.67", "mp4a.68"},
       {"audio/aac", "audio/x-aac"}},
      // mpg123audiodec (avdec_mp2float and avdec_mp3 in -libav too)
      {TrLater("an MPEG audio (MP2, MP3) sound decoder"),
       "gstreamer1.0-plugins-good",
       "audio/mpeg, mpegversion=(int)1",
       kDecoder,
       {"mp4a.69", "mp4a.6b", "mp3"},
       {"audio/mpeg", "audio/mp3"}},
      // avdec_ac3 (a52dec in -ugly too)
      {TrLater("an AC-3 sound decoder"),
       "gstreamer1.0-libav",
       "audio/x-ac3",
       kDecoder,
       {"ac-3", "mp4a.a5"},
       {"audio/ac3"}},
      // avdec_eac3
      {TrLater("an E-AC-3 sound decoder"),
       "gstreamer1.0-libav",
       "audio/x-eac3",
       kDecoder,
       {"ec-3", "mp4a.a6"},
       {"audio/eac3"}},
      // opusdec
      {TrLater("an Opus sound decoder"),
       "gstreamer1.0-plugins-base",
       "audio/x-opus",
       kDecoder,
       {"opus"},
       {}},
      // vp8dec
      {TrLater("a VP8 video decoder"),
       "gstreamer1.0-plugins-good",
       "video/x-vp8",
       kDecoder,
       {"vp8"},
       {}},
      // vp9dec
      {TrLater("a VP9 video decoder"),
       "gstreamer1.0-plugins-good",
       "video/x-vp9",
       kDecoder,
       {"vp9", "vp09"},
       {}},
      // av1dec (libaom)
      {TrLater("an AV1 video decoder"),
       "gstreamer1.0-plugins-bad",
       "video/x-av1",
       kDecoder,
       {"av01"},
       {}},
      // tsdemux
      {TrLater("an MPEG-TS demuxer"),
       "gstreamer1.0-plugins-bad",
       "video/mpegts, systemstream=(boolean)true",
       kDemuxer,
       {},
       {"video/mp2t", "video/mpegts", "audio/mp2t"}},
      // hlsdemux2 (hlsdemux in -bad too)
      {TrLater("an HLS demuxer"),
       "gstreamer1.0-plugins-good",
       "application/x-hls",
       kDemuxer,
       {},
       {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl",
        "audio/x-mpegurl"}},
      // dashdemux2 (dashdemux in -bad too)
      {TrLater("a DASH demuxer"),
       "gstreamer1.0-plugins-good",
       "application/dash+xml",
       kDemuxer,
       {},
       {"application/dash+xml"}},
      // qtdemux
      {TrLater("an MP4 demuxer"),
       "gstreamer1.0-plugins-good",
       "video/quicktime",
       kDemuxer,
       {},
       {"video/mp4", "audio/mp4", "video/quicktime"}},
      // matroskademux
      {TrLater("a WebM demuxer"),
       "gstreamer1.0-plugins-good",
       "video/x-matroska",
       kDemuxer,
       {},
       {"video/webm", "audio/webm", "video/x-matroska", "audio/x-matroska"}},
  };
  return pieces;
}

bool EnsureGstreamer() { return gst_is_initialized() || gst_init_check(nullptr, nullptr, nullptr); }

// Whether an element of the piece's kind with a nonzero rank takes `caps` in.
bool Installed(const Piece& piece, const GstCaps* caps) {
  GList* all = gst_element_factory_list_get_elements(piece.type, GST_RANK_MARGINAL);
  GList* takers = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  const bool found = takers != nullptr;
  gst_plugin_feature_list_free(takers);
  gst_plugin_feature_list_free(all);
  return found;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return lower;
}

std::string Trimmed(std::string_view text, std::string_view also = "") {
  const std::string blanks = std::string(" \t\r\n") + std::string(also);
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// A piece named by a report, with the caps the registry is asked about.
struct Named {
  const Piece* piece;
  GstCaps* caps;  // owned
};

void Add(std::vector<Named>& named, const Piece& piece, GstCaps* caps) {
  const bool seen =
      std::any_of(named.begin(), named.end(), [&](const Named& n) { return n.piece == &piece; });
  if (seen || caps == nullptr) {
    if (caps != nullptr) gst_caps_unref(caps);
    return;
  }
  named.push_back({&piece, caps});
}

// The pieces whose caps meet `caps` (a stream's own). The registry is asked
// about the piece's own caps: a stream's part as a demuxer gives it out
// (before a parser has framed it) may fit no decoder's template as it
// stands, and a piece that is there for its codec is never named.
void NameByCaps(const GstCaps* caps, std::vector<Named>& named) {
  for (const Piece& piece : Pieces()) {
    GstCaps* own = gst_caps_from_string(piece.caps);
    if (own != nullptr && gst_caps_can_intersect(own, caps)) {
      Add(named, piece, own);
    } else if (own != nullptr) {
      gst_caps_unref(own);
    }
  }
}

// A MIME type with its codecs: the container by its type, each codec by its
// string.
void NameByType(const std::string& lower, std::vector<Named>& named) {
  const std::string type = Trimmed(lower.substr(0, lower.find(';')));
  std::vector<std::string> codecs;
  const size_t at = lower.find("codecs=");
  if (at != std::string::npos) {
    std::string list = lower.substr(at + 7);
    if (!list.empty() && (list[0] == '"' || list[0] == '\'')) {
      const size_t end = list.find(list[0], 1);
      list = list.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
      list = list.substr(0, list.find(';'));
    }
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = std::min(list.find(',', start), list.size());
      const std::string codec = Trimmed(std::string_view(list).substr(start, comma - start), "\"'");
      if (!codec.empty()) codecs.push_back(codec);
      start = comma + 1;
    }
  }
  // Codecs count only in a media type the program knows: a page's
  // "garbage; codecs=..." names nothing.
  const bool known = std::any_of(Pieces().begin(), Pieces().end(), [&](const Piece& piece) {
    return std::any_of(piece.types.begin(), piece.types.end(),
                       [&](const char* t) { return type == t; });
  });
  if (!known) return;
  for (const Piece& piece : Pieces()) {
    bool asked = std::any_of(piece.types.begin(), piece.types.end(),
                             [&](const char* t) { return type == t; });
    for (const std::string& codec : codecs) {
      for (const char* prefix : piece.codecs) {
        const std::string_view p(prefix);
        asked = asked || codec == p ||
                (codec.size() > p.size() && codec.compare(0, p.size(), p) == 0 &&
                 codec[p.size()] == '.');
      }
    }
    if (asked) Add(named, piece, gst_caps_from_string(piece.caps));
  }
}

// What a report names, in the table's order; of a page's type, only what
// its MIME type and codecs name.
std::vector<Named> Name(std::string_view report, bool page_type) {
  std::vector<Named> named;
  if (!EnsureGstreamer()) return named;
  std::string text = Trimmed(report.substr(0, 1000));
  if (page_type) {
    NameByType(Lower(text), named);
    return named;
  }
  // GStreamer's installer detail: gstreamer|1.0|<program>|<description>|decoder-<caps>.
  if (text.rfind("gstreamer|", 0) == 0) {
    const size_t kind = text.rfind('|');
    const std::string wanted = text.substr(kind + 1);
    if (wanted.rfind("decoder-", 0) != 0) return named;
    text = wanted.substr(8);
    GstCaps* caps = gst_caps_from_string(text.c_str());
    if (caps == nullptr) return named;
    NameByCaps(caps, named);
    gst_caps_unref(caps);
    return named;
  }
  const std::string lower = Lower(text);
  // A stream's caps ("video/x-h265, stream-format=...") or a bare media
  // type's ("audio/x-ac3"): GStreamer's names, where a page's MIME type
  // would have no "x-" of GStreamer's own.
  if (lower.find(';') == std::string::npos && lower.find("codecs") == std::string::npos) {
    const bool gstreamer_name = lower.find("/x-") != std::string::npos ||
                                lower.find(',') != std::string::npos ||
                                lower.rfind("video/mpeg", 0) == 0;
    if (gstreamer_name) {
      GstCaps* caps = gst_caps_from_string(text.c_str());
      if (caps != nullptr) {
        if (!gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) NameByCaps(caps, named);
        gst_caps_unref(caps);
      }
      if (!named.empty()) return named;
    }
  }
  NameByType(lower, named);
  return named;
}

void Free(std::vector<Named>& named) {
  for (const Named& n : named) gst_caps_unref(n.caps);
  named.clear();
}

}  // namespace

std::vector<MediaPiece> PiecesNamedBy(std::string_view report) {
  std::vector<Named> named = Name(report, false);
  std::vector<MediaPiece> pieces;
  for (const Named& n : named) pieces.push_back({n.piece->what, n.piece->package});
  Free(named);
  return pieces;
}

namespace {

std::vector<MediaPiece> Missing(std::string_view report, bool page_type) {
  std::vector<Named> named = Name(report, page_type);
  std::vector<MediaPiece> missing;
  for (const Named& n : named) {
    if (!Installed(*n.piece, n.caps)) missing.push_back({n.piece->what, n.piece->package});
  }
  Free(named);
  return missing;
}

}  // namespace

std::vector<MediaPiece> MissingForStream(std::string_view report) { return Missing(report, false); }

std::vector<MediaPiece> MissingForPageType(std::string_view type) { return Missing(type, true); }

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

std::string CodecCaps() {
  std::string codecs;
  for (const Piece& piece : Pieces()) {
    if (piece.type == kDecoder) codecs += std::string(codecs.empty() ? "" : "; ") + piece.caps;
  }
  return codecs;
}

}  // namespace velnara::ui
