#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks what it holds, the
# desktop entry and metainfo validators, and that the installed program opens
# its main window (on the display the caller provides).
# Usage: install_test.sh <build dir> <app id> <demo dir>
set -euo pipefail
build=$1 app_id=$2 demo=$3
dest=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$dest" "$work"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true' EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null

expected=$(cat <<LIST
usr/bin/velnara-tv
usr/share/applications/$app_id.desktop
usr/share/doc/velnara-tv/changelog.gz
usr/share/doc/velnara-tv/copyright
usr/share/icons/hicolor/16x16/apps/$app_id.png
usr/share/icons/hicolor/32x32/apps/$app_id.png
usr/share/icons/hicolor/48x48/apps/$app_id.png
usr/share/icons/hicolor/64x64/apps/$app_id.png
usr/share/icons/hicolor/scalable/apps/$app_id.svg
usr/share/locale/ru/LC_MESSAGES/velnara-tv.mo
usr/share/man/man1/velnara-tv.1.gz
usr/share/metainfo/$app_id.metainfo.xml
LIST
)
actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
for size in 16 32 48 64; do
  file "$dest/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "$size x $size, 8-bit/color RGBA" \
    || { echo "icon $size is not a ${size}px RGBA PNG"; exit 1; }
done
gzip -t "$dest/usr/share/man/man1/velnara-tv.1.gz"
desktop-file-validate "$dest/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$dest/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net "$dest/usr/share/metainfo/$app_id.metainfo.xml"
grep -q "^StartupWMClass=$app_id$" "$dest/usr/share/applications/$app_id.desktop"
# Translated through po/: the entry's description and the metainfo's summary.
grep -q "^Comment\[ru\]=" "$dest/usr/share/applications/$app_id.desktop" \
  || { echo "the desktop entry has no Russian comment"; exit 1; }
grep -q '<summary xml:lang="ru">' "$dest/usr/share/metainfo/$app_id.metainfo.xml" \
  || { echo "the metainfo has no Russian summary"; exit 1; }

# The installed program, from a working directory with the channel files. It
# refuses to run as root: as root, it runs as nobody (both temporary folders
# are made reachable for that user).
cp "$demo/server.txt" "$demo/list.txt" "$work/"
launch=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$dest"
  chmod 777 "$work"
  launch=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work")
fi
xdotool mousemove 640 600
(cd "$work" && exec "${launch[@]}" "$dest/usr/bin/velnara-tv") >"$work/program.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  window=$(xdotool search --onlyvisible --name '^Velnara TV 3.0$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/program.log"; echo "the program ended"; exit 1; }
  sleep 0.05
done
[ -n "$window" ] || { echo "no main window"; exit 1; }
xprop -id "$window" WM_CLASS | grep -q "\"$app_id\"" || { xprop -id "$window" WM_CLASS; exit 1; }
echo "installed files, validators and the installed program: ok"
