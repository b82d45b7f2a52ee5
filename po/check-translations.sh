#!/usr/bin/env bash
# Fails when a translation in po/ lacks a message of the sources' template,
# holds one that is fuzzy or obsolete, or does not compile cleanly.
# Usage: po/check-translations.sh SCRATCH_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$1
mkdir -p "$scratch"
bash "$root/po/make-pot.sh" "$scratch/velnara-tv.pot"
status=0
for lang in $(cat "$root/po/LINGUAS"); do
  po="$root/po/$lang.po"
  msgmerge --quiet --no-fuzzy-matching -o "$scratch/$lang.merged.po" "$po" "$scratch/velnara-tv.pot"
  untranslated=$(msgattrib --untranslated --no-obsolete "$scratch/$lang.merged.po" | grep -c '^msgid ' || true)
  fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po" | grep -c '^msgid ' || true)
  obsolete=$(msgattrib --only-obsolete "$scratch/$lang.merged.po" | grep -c '^#~ msgid ' || true)
  # Each count includes the header's empty msgid when there is any entry.
  [ "$untranslated" -gt 0 ] && untranslated=$((untranslated - 1))
  [ "$fuzzy" -gt 0 ] && fuzzy=$((fuzzy - 1))
  if [ "$untranslated" -gt 0 ] || [ "$fuzzy" -gt 0 ] || [ "$obsolete" -gt 0 ]; then
    echo "$lang.po: $untranslated untranslated, $fuzzy fuzzy, $obsolete no longer in the sources" >&2
    msgattrib --untranslated --no-obsolete "$scratch/$lang.merged.po" | grep '^msgid ' |
      grep -v '^msgid ""$' >&2 || true
    status=1
  fi
  msgfmt --check --statistics -o /dev/null "$po" || status=1
done
exit $status
