// Run in the program's own world, where the page cannot have replaced the
// calls, when the viewer leaves full screen or selects another channel: a
// video filling the page (video_fill.js) is put back, and an element in
// full screen leaves it.
if (globalThis.velnaraUnfill) velnaraUnfill();
if (document.fullscreenElement) document.exitFullscreen();
