// Runs in each frame of the player page, in the page's own world, before the
// page's scripts: tells the program (the message handler velnaraMedia) what
// media the page asked for and was refused, so that a missing decoder can be
// named. The page may call it as it likes: the program looks into a few
// reports a channel at most.
(() => {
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
})();
