// Runs in each frame of the player page, in the program's own world: tells
// the program (the message handler velnaraPlaying) what the frame's media do,
// each time that changes, as "<frame> " and a digit:
//   1  some play: new pictures come out (new sound, for sound alone), at
//      about the stream's own pace;
//   0  none wants to play;
//   4  none plays, and some that played have brought no new picture for a
//      moment (a stall a player may still get over);
//   2  none plays, and some that played stood still past a player's own
//      recovery, though the viewer did not stop them: a stream that no
//      longer comes, an error, an end, a pause of their player's own, a link
//      far too slow for the stream;
//   5  none plays, and some told to play have shown no picture for longer
//      than a start takes;
//   3  the same, long past a slow start: it did not start (its stream
//      down, or WebKit's media source stuck at its first seek).
// The frame is named by a word of its own. Read from the media elements
// themselves, which the page's scripts cannot stand in for. A clock that
// runs is no picture: players move currentTime over gaps while nothing is
// decoded.
(() => {
  const handler = window.webkit.messageHandlers.velnaraPlaying;
  // How long a playing element may bring no new picture before it counts
  // as stalling, and as stopped: past what a player's own recovery takes.
  // With the stream host away for 1-4 s, hls.js and a plain <video> came
  // back by themselves after their picture stood still for up to 3.8 s;
  // away longer, neither did.
  const kQuietMs = 1000;
  const kStillMs = 5000;
  // A new picture at least this often counts as one that moves.
  const kGapMs = 1000;
  // A playing element shows at least kLeastFps pictures a second over the
  // last kFpsWindowMs, and its time runs at least kLeastPace of real time
  // over kPaceWindowMs: a link too slow for its stream shows a picture now
  // and then, or slow motion.
  const kFpsWindowMs = 2000;
  const kLeastFps = 4;
  const kPaceWindowMs = 5000;
  const kLeastPace = 0.7;
  // A first picture alone is no start: a few more follow it.
  const kFirstPictures = 3;
  // Told to play and no picture: for this long a start, then slow, then
  // not started.
  const kSlowStartMs = 3000;
  const kStartMs = 10000;
  const frame = Math.random().toString(36).slice(2, 10);
  // Each element seen, with what it showed last.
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
  const sound = (m) => m.webkitAudioDecodedByteCount || 0;
  const track = (m) => {
    if (!media.has(m)) {
      media.set(m, { pictures: pictures(m), firstPictures: pictures(m), sound: sound(m),
                     time: m.currentTime,
                     progressAt: null, samples: [], movingSince: null, stillAt: null,
                     firstMovedAt: null, played: false, wantedAt: null, hadPictures: false,
                     hadSound: false, soundAt: null, viewer: false });
    }
    return media.get(m);
  };
  // What an element does now: "play", "stalling", "stopped", "starting",
  // "unstarted" or "idle".
  const stateOf = (m, seen, now) => {
    const shown = pictures(m);
    const heard = sound(m);
    const time = m.currentTime;
    if (shown > 0) seen.hadPictures = true;
    if (heard > seen.sound) {
      seen.hadSound = true;
      seen.soundAt = now;
    }
    // New output: a picture; for sound alone, new sound, or where the
    // browser does not count it, the time.
    const progressed = seen.hadPictures ? shown > seen.pictures
                       : seen.hadSound ? heard > seen.sound : time !== seen.time;
    if (progressed && !m.paused) seen.progressAt = now;
    seen.pictures = shown;
    seen.sound = heard;
    seen.time = time;
    seen.samples.push({ now, shown, time });
    while (seen.samples.length > 2 && now - seen.samples[1].now >= kPaceWindowMs) {
      seen.samples.shift();
    }
    if (!m.paused || m.autoplay) {
      if (seen.wantedAt == null) seen.wantedAt = now;
    }
    if (m.paused && seen.viewer) {
      seen.stillAt = null;
      seen.progressAt = null;
      return "idle";
    }
    let moving = !m.paused && m.readyState >= 2 && seen.progressAt != null &&
                 now - seen.progressAt <= kGapMs;
    if (moving && !seen.played && seen.hadPictures &&
        shown - seen.firstPictures < kFirstPictures) {
      moving = false;
    }
    if (moving && seen.firstMovedAt == null) seen.firstMovedAt = now;
    if (moving) {
      if (seen.movingSince == null) seen.movingSince = now;
    } else {
      seen.movingSince = null;
    }
    // Its pace, once it has played that long: a picture now and then is no
    // picture that moves, and once it stalled it plays again only when new
    // pictures come at a pace.
    const since = (ms) => {
      const from = Math.max(seen.firstMovedAt, now - ms);
      return seen.samples.find((sample) => sample.now >= from);
    };
    const recent = since(kFpsWindowMs);
    if (moving && seen.hadPictures && now - seen.firstMovedAt >= kFpsWindowMs &&
        recent !== undefined && now > recent.now &&
        (shown - recent.shown) * 1000 / (now - recent.now) < kLeastFps) {
      moving = false;
    }
    // Slow motion: new pictures all along, the time well behind the clock.
    const paced = since(kPaceWindowMs);
    if (moving && now - seen.movingSince >= kPaceWindowMs && paced !== undefined &&
        now > paced.now && time > paced.time &&
        (time - paced.time) * 1000 / (now - paced.now) < kLeastPace) {
      moving = false;
    }
    // Pictures with the sound gone for good, where there was sound.
    if (moving && seen.hadPictures && seen.hadSound && now - seen.soundAt > kStillMs) {
      moving = false;
    }
    if (moving) {
      seen.stillAt = null;
      seen.played = true;
      return "play";
    }
    if (!seen.played) {
      // What was never told to play has nothing to start.
      if (seen.wantedAt == null) return "idle";
      const waited = now - seen.wantedAt;
      return waited > kStartMs ? "unstarted" : waited > kSlowStartMs ? "starting" : "idle";
    }
    // Still since its last new picture, or since it fell behind its pace.
    if (seen.stillAt == null) seen.stillAt = seen.progressAt || now;
    const still = now - seen.stillAt;
    return still > kStillMs ? "stopped" : still >= kQuietMs ? "stalling" : "play";
  };
  const order = ["play", "stalling", "stopped", "unstarted", "starting"];
  const digits = { play: "1", stalling: "4", stopped: "2", unstarted: "3", starting: "5" };
  const tell = () => {
    const now = performance.now();
    let best = order.length;
    for (const [m, seen] of media) {
      if (!m.isConnected && m.paused) {
        media.delete(m);
        continue;
      }
      const at = order.indexOf(stateOf(m, seen, now));
      if (at >= 0 && at < best) best = at;
    }
    say(best < order.length ? digits[order[best]] : "0");
    // Standing still fires no event: looked at while there are media.
    if (media.size > 0 && !ticking) ticking = setInterval(tell, 500);
    if (media.size === 0 && ticking) ticking = (clearInterval(ticking), 0);
  };
  const seen = (event) => {
    const m = event.target;
    if (!(m instanceof HTMLMediaElement)) return;
    const entry = track(m);
    // A pause the viewer made in the page (its controls, the context menu)
    // is theirs; one a player makes by itself is not.
    if (event.type === "pause") {
      const activation = navigator.userActivation;
      entry.viewer = activation !== undefined && activation.isActive;
    }
    if (event.type === "play") entry.viewer = false;
    tell();
  };
  for (const type of ["loadstart", "loadeddata", "play", "playing", "pause", "ended", "emptied",
                      "waiting", "canplay", "abort", "error", "timeupdate"]) {
    document.addEventListener(type, seen, true);
  }
  // An element told to play whose stream never comes fires no event of its
  // own: the document's first few are looked for once it is there.
  const look = () => {
    if (typeof document.getElementsByTagName !== "function") return;
    for (const tag of ["video", "audio"]) {
      const found = document.getElementsByTagName(tag);
      for (let i = 0; i < found.length && i < 8; ++i) track(found[i]);
    }
    if (media.size > 0) tell();
  };
  document.addEventListener("DOMContentLoaded", look);
  setTimeout(look, kSlowStartMs / 2);
  window.addEventListener("pagehide", () => { media.clear(); say("0"); });
})();
