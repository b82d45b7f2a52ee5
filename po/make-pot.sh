#!/usr/bin/env bash
# Makes the template of the program's own words from the sources: the C++ of
# ui/ (the texts given to Tr and TrN), the desktop entry and the metainfo.
# Usage: po/make-pot.sh OUTPUT.pot
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
cd "$root"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mapfile -t sources < <(find ui \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
common=(--from-code=UTF-8 --force-po --sort-by-file --package-name=velnara-tv
        --msgid-bugs-address=velnara-tv@users.noreply.example)
xgettext "${common[@]}" --language=C++ --keyword= --keyword=Tr --keyword=TrN:1,2 --keyword=TrLater \
  --add-comments=TRANSLATORS: -o "$tmp/code.pot" "${sources[@]}"
# The program's name stays as it is: only what describes it is translated.
xgettext "${common[@]}" --language=Desktop --keyword= --keyword=GenericName --keyword=Comment \
  --keyword=Keywords -o "$tmp/desktop.pot" resources/desktop/app.desktop.in
xgettext "${common[@]}" --its=/usr/share/gettext/its/metainfo.its -o "$tmp/metainfo.pot" \
  resources/desktop/app.metainfo.xml.in
msgcat --use-first --sort-by-file -o "$out" "$tmp/code.pot" "$tmp/desktop.pot" "$tmp/metainfo.pot"
