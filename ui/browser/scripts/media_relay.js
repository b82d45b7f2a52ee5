// Runs in each frame of the player page, in the program's own world: tells
// the program (the message handler velnaraMedia, which only this world
// reaches) what media the frame was refused. A type the page's world reports
// (media_report.js) is passed on as "type <type>" only when WebKit refuses it
// here too, where the page cannot answer for WebKit; a media element that
// failed, or plays without a picture or without sound, is told as
// "stream <address>" for the program to look into. A few short reports a
// document at most, however many the page makes or forges.
(() => {
  const handler = window.webkit.messageHandlers.velnaraMedia;
  const kMostReports = 16;
  let reports = 0;
  const post = (what) => {
    if (reports >= kMostReports) return;
    ++reports;
    handler.postMessage(String(what).slice(0, 600));
  };
  const refusedHere = (type) => {
    try {
      for (const name of ["MediaSource", "ManagedMediaSource"]) {
        const source = window[name];
        if (source && source.isTypeSupported(type)) return false;
      }
      return document.createElement("video").canPlayType(type) === "";
    } catch (e) {
      return false;
    }
  };
  // Asked again a few times a document, however many the page makes.
  let asked = 0;
  window.addEventListener("velnara-media-refused", (event) => {
    if (reports >= kMostReports || asked >= 4 * kMostReports) return;
    if (typeof event.detail !== "string") return;
    ++asked;
    const type = event.detail.slice(0, 200);
    if (refusedHere(type)) post("type " + type);
  }, true);
  // A stream the element reads itself (not one a script feeds it through a
  // media source): the program can look at it too.
  const looked = new WeakSet();
  const lookInto = (media) => {
    const address = media.currentSrc;
    if (looked.has(media) || !/^https?:/i.test(address)) return;
    looked.add(media);
    post("stream " + address);
  };
  // On the window, capturing, from the document's start: before any
  // listener of the page's, which cannot stop these.
  window.addEventListener("error", (event) => {
    const media = event.target;
    if (media instanceof HTMLMediaElement && media.error &&
        (media.error.code === 3 || media.error.code === 4)) {
      lookInto(media);
    }
  }, true);
  // WebKit leaves out a track it has no decoder for: the picture stays
  // black or the sound silent, and the element plays on.
  window.addEventListener("loadeddata", (event) => {
    const media = event.target;
    if (!(media instanceof HTMLMediaElement)) return;
    setTimeout(() => {
      if (!media.isConnected || media.error) return;
      const noSound = media.audioTracks && media.audioTracks.length === 0;
      const noPicture = media instanceof HTMLVideoElement && media.videoTracks &&
          media.videoTracks.length === 0;
      if (noSound || noPicture) lookInto(media);
    }, 2000);
  }, true);
})();
