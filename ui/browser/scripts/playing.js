// Runs in each frame of the player page, in the program's own world: tells
// the program (the message handler velnaraPlaying) whether the frame's media
// play, each time that changes: "<frame> 1" (some play, their picture or
// time moving), "<frame> 0" (none), "<frame> 2": none plays, and some
// that played stopped though the viewer did not stop them (their time and
// pictures stood still for a while: a stream that no longer comes, an
// error, an end, a pause of their player's own), or "<frame> 3": none
// plays, and some that were told to play and know their stream never
// started (WebKit's media source now and then sticks at the start of a
// stream of separate picture and sound tracks, its first seek never done);
// the frame named by a word of its own. Read from the media elements
// themselves, which the page's scripts cannot stand in for.
(() => {
  const handler = window.webkit.messageHandlers.velnaraPlaying;
  // How long a playing element's time and pictures may stand still before
  // it counts as stopped: past what a player's own recovery takes. With the
  // stream host away for 1-4 s, hls.js and a plain <video> came back by
  // themselves after their picture stood still for up to 3.8 s; away
  // longer, neither did.
  const kStillMs = 5000;
  // How long an element told to play may hold its stream's first data
  // (its size and tracks known) without a picture or its time moving: well
  // past the second or two a start takes, on a slow machine too.
  const kStartMs = 10000;
  // Each frame tells of its own media, under a name of its own.
  const frame = Math.random().toString(36).slice(2, 10);
  // Each element seen, with what it showed last and when that last moved.
  const media = new Map();
  let told = "0";
  let ticking = 0;
  const say = (state) => {
    if (state !== told) {
      told = state;
      handler.postMessage(frame + " " + state);
    }
  };
  const pictures = (m) => {
    if (typeof m.getVideoPlaybackQuality === "function") {
      return m.getVideoPlaybackQuality().totalVideoFrames;
    }
    return m.webkitDecodedFrameCount || 0;
  };
  // What an element does now: "play", "stopped" or "idle".
  const stateOf = (m, seen, now) => {
    const time = m.currentTime;
    const shown = pictures(m);
    if (!m.paused && (time !== seen.time || shown !== seen.pictures)) {
      seen.movedAt = now;
      seen.moved = true;
      seen.viewer = false;
    }
    seen.time = time;
    seen.pictures = shown;
    if (!seen.moved) {
      // What never played has not stopped: a page that cannot start its
      // stream (refused, a decoder missing) says so itself. One that holds
      // its stream's first data, told to play and with no error, and
      // stays so, is stuck at the start.
      if (m.paused || m.error || m.readyState < 1) {
        seen.readyAt = null;
        return "idle";
      }
      if (seen.readyAt == null) seen.readyAt = now;
      return now - seen.readyAt > kStartMs ? "unstarted" : "idle";
    }
    if (m.paused && seen.viewer) return "idle";
    // Still for that long, whatever else it says: its stream no longer
    // comes (the last picture stays), or it failed, ended or was paused by
    // its player, and nothing took its place (an advert's end is followed
    // by the programme within moments).
    if (now - seen.movedAt > kStillMs) return "stopped";
    if (m.paused || m.error || m.ended) return "idle";
    return m.readyState >= 2 ? "play" : "idle";
  };
  const tell = () => {
    const now = performance.now();
    let playing = false;
    let stopped = false;
    let unstarted = false;
    for (const [m, seen] of media) {
      if (!m.isConnected && m.paused) {
        media.delete(m);
        continue;
      }
      const state = stateOf(m, seen, now);
      playing = playing || state === "play";
      stopped = stopped || state === "stopped";
      unstarted = unstarted || state === "unstarted";
    }
    say(playing ? "1" : stopped ? "2" : unstarted ? "3" : "0");
    // Time standing still fires no event: looked at while there are media.
    if (media.size > 0 && !ticking) ticking = setInterval(tell, 500);
    if (media.size === 0 && ticking) ticking = (clearInterval(ticking), 0);
  };
  const seen = (event) => {
    const m = event.target;
    if (!(m instanceof HTMLMediaElement)) return;
    if (!media.has(m)) media.set(m, { time: m.currentTime, pictures: pictures(m), movedAt: 0 });
    // A pause the viewer made in the page (its controls, the context menu)
    // is theirs; one a player makes by itself is not.
    if (event.type === "pause") {
      const activation = navigator.userActivation;
      media.get(m).viewer = activation !== undefined && activation.isActive;
    }
    tell();
  };
  for (const type of ["loadeddata", "play", "playing", "pause", "ended", "emptied", "waiting",
                      "canplay", "abort", "error", "timeupdate"]) {
    document.addEventListener(type, seen, true);
  }
  window.addEventListener("pagehide", () => { media.clear(); say("0"); });
})();
