// Runs in each frame of the player page, in the program's own world: tells
// the program (the message handler velnaraPlaying) whether any of the
// frame's media plays, each time that changes: "<frame> 1" or "<frame> 0",
// the frame named by a word of its own. Read from the media elements
// themselves, which the page's scripts cannot stand in for.
(() => {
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
})();
