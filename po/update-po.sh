#!/usr/bin/env bash
# For translators: brings po/velnara-tv.pot and every translation in po/ up
# to date with the sources (new messages come in untranslated).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/po/make-pot.sh" "$root/po/velnara-tv.pot"
for lang in $(cat "$root/po/LINGUAS"); do
  msgmerge --quiet --update --backup=none --no-fuzzy-matching "$root/po/$lang.po" "$root/po/velnara-tv.pot"
done
