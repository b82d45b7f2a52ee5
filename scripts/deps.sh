#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need,
# when any is missing (as root, or through sudo); with --bench, also what the
# benchmarks need.
set -euo pipefail
packages=(
  cmake g++ make pkg-config git python3
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  libgtkmm-3.0-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick libxext-dev libxtst-dev libxss-dev
  openbox mutter weston xwayland
  libcpp-httplib-dev
  libgstreamer1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-pulseaudio
  gstreamer1.0-plugins-ugly pulseaudio pulseaudio-utils nodejs lintian
  iproute2
  dbus dbus-daemon libglib2.0-bin at-spi2-core python3-pyatspi
  # The desktop portal and its GTK backend, as many GTK programs bring them: a
  # portal that grants Inhibit and, outside GNOME, holds nothing.
  xdg-desktop-portal xdg-desktop-portal-gtk
  fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file
  gettext locales xclip
)
# The benchmarks' own extra: mpv, the native player the zapping benchmark
# measures the program against; tesseract, which reads the stream's clock off
# the screen; perf, for its --profile; Chromium, which the full-screen
# benchmark measures the program against.
[ "${1:-}" = "--bench" ] && packages+=(mpv tesseract-ocr linux-perf chromium)
# The web player libraries that the demo player page and the tests' pages
# use, from the npm registry, pinned; the demo hosts serve them from here.
players=/usr/local/share/velnara-tv-demo
player_libraries=(hls.js@1.7.5 mpegts.js@1.8.2 video.js@8.24.2 dashjs@5.2.1)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi
# A Russian locale, for the tests of the translation (no reboot needed).
if ! locale -a 2>/dev/null | grep -qx 'ru_RU.utf8'; then
  echo "Making the ru_RU.UTF-8 locale"
  "${sudo[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
stale=()
for library in "${player_libraries[@]}"; do
  name=${library%@*} version=${library##*@}
  installed=$(node -p "require('$players/node_modules/$name/package.json').version" 2>/dev/null || true)
  [ "$installed" = "$version" ] || stale+=("$library")
done
if [ ${#stale[@]} -gt 0 ]; then
  echo "Installing into $players: ${stale[*]}"
  "${sudo[@]}" mkdir -p "$players"
  "${sudo[@]}" npm install --prefix "$players" --no-audit --no-fund --loglevel=error \
    "${player_libraries[@]}"
  "${sudo[@]}" chmod -R a+rX "$players"
fi
