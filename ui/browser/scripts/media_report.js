// Runs in each frame of the player page, in the page's own world, before the
// page's scripts (the only world where the page's own questions to the media
// framework can be heard): what media the page asked for and was refused is
// told as a DOM event, "velnara-media-refused", which the program's own
// world relays (media_relay.js). No message handler of the program's is
// reachable from here: a page can only make its own frame busy with such
// events, and the relay passes on a few short reports at most.
(() => {
  const tell = (what) => {
    try {
      window.dispatchEvent(
        new CustomEvent("velnara-media-refused", { detail: String(what).slice(0, 200) }));
    } catch (e) {}
  };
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
})();
