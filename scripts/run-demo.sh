#!/usr/bin/env bash
# Starts Velnara TV on the demo channel list in demo/, with the local demo
# hosts standing in for the player page host and the streaming server.
# Builds first when needed; stops the hosts when the program exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target velnara-tv velnara-demo-hosts >/dev/null

cd demo
../build/dev/demo/velnara-demo-hosts --pages pages &
hosts=$!
trap 'kill "$hosts" 2>/dev/null || true; wait "$hosts" 2>/dev/null || true' EXIT
# The program reads server.txt and list.txt from its working directory.
../build/dev/ui/velnara-tv
