#include "browser/media.h"

#include <glib.h>
#include <gst/gst.h>

#include <algorithm>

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
      {"an H.264 video decoder",
       "gstreamer1.0-libav",
       "video/x-h264",
       GST_ELEMENT_FACTORY_TYPE_DECODER,
       {"avc1", "avc3", "h264", "h.264", "error"}},
      {"an AAC sound decoder",
       "gstreamer1.0-libav",
       "audio/mpeg, mpegversion=(int)4",
       GST_ELEMENT_FACTORY_TYPE_DECODER,
       {"mp4a", "aac", "error"}},
      {"an MPEG-TS demuxer",
       "gstreamer1.0-plugins-bad",
       "video/mpegts, systemstream=(boolean)true",
       GST_ELEMENT_FACTORY_TYPE_DEMUXER,
       {"mp2t", "mpegts", "transport stream", "error"}},
      {"an HLS demuxer",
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

const char kMediaReportScript[] = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velnaraMedia;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const tell = (what) => { try { post(String(what).slice(0, 200)); } catch (e) {} };
  const tv = /avc1|avc3|h264|mp4a|aac|mp2t|mpegts|mpegurl|x-hls/i;
  const ms = window.MediaSource;
  if (ms && ms.isTypeSupported) {
    const supported = ms.isTypeSupported.bind(ms);
    ms.isTypeSupported = function (type) {
      const answer = supported(type);
      if (!answer && tv.test(type)) tell(type);
      return answer;
    };
  }
  const canPlay = HTMLMediaElement.prototype.canPlayType;
  HTMLMediaElement.prototype.canPlayType = function (type) {
    const answer = canPlay.call(this, type);
    if (!answer && tv.test(type)) tell(type);
    return answer;
  };
  document.addEventListener("error", (event) => {
    const media = event.target;
    if (media instanceof HTMLMediaElement && media.error &&
        (media.error.code === 3 || media.error.code === 4)) {
      tell("error " + media.error.code);
    }
  }, true);
})();)JS";

const char kPlayingScript[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.velnaraPlaying;
  // Each frame tells of its own media, under a name of its own.
  const frame = Math.random().toString(36).slice(2, 10);
  const media = new Set();
  let told = false;
  const say = (playing) => {
    if (playing !== told) {
      told = playing;
      handler.postMessage(frame + (playing ? " 1" : " 0"));
    }
  };
  const tell = () => {
    let playing = false;
    for (const m of media) {
      if (!m.isConnected && m.paused) media.delete(m);
      else if (!m.paused && !m.ended && m.readyState >= 2) playing = true;
    }
    say(playing);
  };
  const seen = (event) => {
    if (event.target instanceof HTMLMediaElement) {
      media.add(event.target);
      tell();
    }
  };
  for (const type of ["loadeddata", "play", "playing", "pause", "ended", "emptied", "waiting",
                      "canplay", "abort", "error"]) {
    document.addEventListener(type, seen, true);
  }
  window.addEventListener("pagehide", () => { media.clear(); say(false); });
})();)JS";

const char kVideoFillScript[] = R"JS((() => {
  let filled = null;
  let style = null;
  const fill = [["position", "fixed"], ["left", "0"], ["top", "0"], ["width", "100vw"],
                ["height", "100vh"], ["max-width", "none"], ["max-height", "none"],
                ["margin", "0"], ["z-index", "2147483647"], ["background", "#000"],
                ["object-fit", "contain"]];
  globalThis.velnaraUnfill = () => {
    if (!filled) return;
    if (style === null) filled.removeAttribute("style");
    else filled.setAttribute("style", style);
    filled = null;
  };
  document.addEventListener("fullscreenchange", () => {
    const video = document.fullscreenElement;
    if (!(video instanceof HTMLVideoElement) || video === filled) return;
    globalThis.velnaraUnfill();
    filled = video;
    style = video.getAttribute("style");
    for (const [name, value] of fill) video.style.setProperty(name, value, "important");
    window.webkit.messageHandlers.velnaraVideoFill.postMessage(true);
    document.exitFullscreen();
  }, true);
})();)JS";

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
  std::string text = "This channel cannot be played: ";
  std::vector<std::string> packages;
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
    text += missing[i].what;
    if (std::find(packages.begin(), packages.end(), missing[i].package) == packages.end()) {
      packages.push_back(missing[i].package);
    }
  }
  text += missing.size() == 1 ? " is not installed. " : " are not installed. ";
  text += packages.size() == 1 ? "The package " : "The packages ";
  for (size_t i = 0; i < packages.size(); ++i) {
    if (i > 0) text += " and ";
    text += packages[i];
  }
  text += packages.size() > 1   ? " bring them."
          : missing.size() == 1 ? " brings it."
                                : " brings them.";
  return text;
}

}  // namespace velnara::ui
