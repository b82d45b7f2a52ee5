// Runs in the player page's top frame, in the program's own world. WebKit
// draws no picture for a <video> element itself in full screen when it
// draws without compositing (a black screen with its controls; any other
// element shows): such a video is made to fill the page instead, the
// element full screen is left, and the program, told through the message
// handler velnaraVideoFill, keeps the window full screen. velnaraUnfill()
// in this world puts the video back.
(() => {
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
    if (!(video instanceof HTMLVideoElement)) return;
    // The video that fills the page already can ask again (its page's button
    // pressed once more): it leaves the element full screen all the same,
    // or the screen would go black.
    if (video !== filled) {
      globalThis.velnaraUnfill();
      filled = video;
      style = video.getAttribute("style");
      for (const [name, value] of fill) video.style.setProperty(name, value, "important");
    }
    window.webkit.messageHandlers.velnaraVideoFill.postMessage(true);
    document.exitFullscreen();
  }, true);
})();
