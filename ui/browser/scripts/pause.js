// Run in the program's own world of the player page's top frame when the
// viewer pauses (see hold_paused.js).
if (globalThis.velnaraPause) velnaraPause();
