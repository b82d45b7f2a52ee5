// Runs in each frame of the player page, in the program's own world, where
// the page cannot have replaced the calls: velnaraPause() in this world
// pauses the frame's media, holds them paused (a page's player may start
// them again) and tells the frames inside it the same. The pause lasts as
// long as the page: the program plays on by loading the channel anew, at
// its live edge.
(() => {
  const word = "velnara:pause";
  let held = false;
  const pauseAll = () => {
    for (const media of document.querySelectorAll("video, audio")) media.pause();
    // A frame of another origin is out of reach but for a message.
    for (let i = 0; i < window.frames.length; ++i) {
      try {
        window.frames[i].postMessage(word, "*");
      } catch (e) {}
    }
  };
  globalThis.velnaraPause = () => {
    held = true;
    pauseAll();
  };
  for (const type of ["play", "playing"]) {
    document.addEventListener(type, (event) => {
      if (held && event.target instanceof HTMLMediaElement) event.target.pause();
    }, true);
  }
  window.addEventListener("message", (event) => {
    if (event.data === word && window.parent !== window && event.source === window.parent) {
      globalThis.velnaraPause();
    }
  });
})();
