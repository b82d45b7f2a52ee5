// Runs in each frame of the player page, in the page's own world, before the
// page's scripts (the only world where the page's own questions to the media
// framework can be heard): a media type the page asked about and was refused
// is told as a DOM event, "velnara-media-refused", which the program's own
// world relays (media_relay.js) once WebKit refuses it there too. No message
// handler of the program's is reachable from here: a page can only make its
// own frame busy with such events, and the relay passes on a few short
// reports at most.
(() => {
  const tell = (what) => {
    try {
      window.dispatchEvent(
        new CustomEvent("velnara-media-refused", { detail: String(what).slice(0, 200) }));
    } catch (e) {}
  };
  // MediaSource and ManagedMediaSource (hls.js prefers the latter).
  for (const name of ["MediaSource", "ManagedMediaSource"]) {
    const source = window[name];
    if (!source || typeof source.isTypeSupported !== "function") continue;
    const supported = source.isTypeSupported.bind(source);
    source.isTypeSupported = function (type) {
      const answer = supported(type);
      if (!answer) tell(type);
      return answer;
    };
    const add = source.prototype && source.prototype.addSourceBuffer;
    if (typeof add === "function") {
      source.prototype.addSourceBuffer = function (type) {
        try {
          return add.call(this, type);
        } catch (e) {
          if (e && e.name === "NotSupportedError") tell(type);
          throw e;
        }
      };
    }
  }
  const canPlay = HTMLMediaElement.prototype.canPlayType;
  HTMLMediaElement.prototype.canPlayType = function (type) {
    const answer = canPlay.call(this, type);
    if (!answer) tell(type);
    return answer;
  };
})();
