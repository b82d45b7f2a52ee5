#!/usr/bin/env bash
# Starts Velnara TV on the demo channel list in demo/, with the local demo
# hosts standing in for the player page host and the streaming server.
# Builds first when needed; stops the hosts when the program exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target velnara-tv velnara-demo-hosts >/dev/null

cd demo
../build/release/demo/velnara-demo-hosts --pages pages &
hosts=$!
trap 'kill "$hosts" 2>/dev/null || true; wait "$hosts" 2>/dev/null || true' EXIT
# The program reads server.txt and list.txt from its working directory. It
# does not run as root: under sudo it runs as the user who called sudo (the
# build tree must be readable by that user); as root itself, it says why it
# will not start.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  runuser -u "$SUDO_USER" -- env DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
    XAUTHORITY="${XAUTHORITY:-}" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}" ../build/release/ui/velnara-tv
else
  ../build/release/ui/velnara-tv
fi
