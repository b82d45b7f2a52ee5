// Runs in each frame of the player page, in the program's own world: tells
// the program (the message handler velnaraMedia, which only this world
// reaches) what media the frame was refused: the reports media_report.js
// makes in the page's world, and a media element that could not play its
// stream. A few short reports a document at most, however many the page
// makes or forges.
(() => {
  const handler = window.webkit.messageHandlers.velnaraMedia;
  const kMostReports = 8;
  let reports = 0;
  const post = (what) => {
    if (reports >= kMostReports) return;
    ++reports;
    handler.postMessage(String(what).slice(0, 200));
  };
  window.addEventListener("velnara-media-refused", (event) => {
    if (typeof event.detail === "string") post(event.detail);
  }, true);
  document.addEventListener("error", (event) => {
    const media = event.target;
    if (media instanceof HTMLMediaElement && media.error &&
        (media.error.code === 3 || media.error.code === 4)) {
      post("error " + media.error.code);
    }
  }, true);
})();
