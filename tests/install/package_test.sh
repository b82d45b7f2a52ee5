#!/usr/bin/env bash
# Builds the Debian package from an optimised build and checks its control
# file and contents. With VELNARA_TEST_SYSTEM_INSTALL=1 (as root or through
# sudo) it also installs the package with apt-get and removes it again.
# Usage: package_test.sh <source dir> [<configured release build dir>]
# Without a build directory it configures and builds the release preset.
set -euo pipefail
source=$1
cd "$source"
build=${2:-}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() { "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }; }
if [ -z "$build" ]; then
  run cmake --preset release
  build=build/release
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" \
  || { echo "$build is not a release build"; exit 1; }
run cmake --build "$build" -j"$(nproc)" --target velnara-tv velnara_manual velnara_translations \
  velnara_desktop_files
rm -f "$build"/velnara-tv_*.deb
(cd "$build" && run cpack -G DEB)
deb=$(ls "$build"/velnara-tv_*.deb)
echo "package: $deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libgtk-3-0 libgtkmm-3.0-1v5 libwebkit2gtk-4.1-0; do
  grep -q "$lib" <<<"$depends" || { echo "Depends does not name $lib"; exit 1; }
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
# What a TV stream needs: the H.264 and AAC decoders and the MPEG-TS
# demuxer, the HLS demuxer, a sound output.
for need in gstreamer1.0-libav gstreamer1.0-plugins-bad; do
  grep -q "$need" <<<"$recommends" || { echo "Recommends does not name $need"; exit 1; }
done
for need in gstreamer1.0-plugins-good gstreamer1.0-pulseaudio; do
  grep -q "$need" <<<"$depends" || { echo "Depends does not name $need"; exit 1; }
done
# Debian's own checks: no error and no warning.
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) \
  || { echo "lintian: $lintian_out"; exit 1; }
echo "lintian: ${lintian_out:-clean}"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/velnara-tv ./usr/share/applications/org.velnara.VelnaraTV.desktop \
            ./usr/share/man/man1/velnara-tv.1.gz ./usr/share/metainfo/org.velnara.VelnaraTV.metainfo.xml; do
  grep -q " $path\$" <<<"$contents" || { echo "the package lacks $path"; exit 1; }
done

if [ "${VELNARA_TEST_SYSTEM_INSTALL:-0}" = 1 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get install -y -qq "./$deb" >/dev/null
  test -x /usr/bin/velnara-tv
  "${sudo[@]}" apt-get remove -y -qq velnara-tv >/dev/null
  test ! -e /usr/bin/velnara-tv
  echo "apt-get install and remove: ok"
fi
echo "package: ok"
