#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need,
# when any is missing (as root, or through sudo); with --bench, also what the
# benchmarks need.
set -euo pipefail
packages=(
  cmake g++ make pkg-config git python3
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  libgtkmm-3.0-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool x11-utils imagemagick libxext-dev libxtst-dev
  openbox mutter weston xwayland
  libcpp-httplib-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  dbus dbus-daemon at-spi2-core python3-pyatspi
  fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file
)
# The benchmarks' own extra: mpv, the native player the zapping benchmark
# measures the program against.
[ "${1:-}" = "--bench" ] && packages+=(mpv)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}"
