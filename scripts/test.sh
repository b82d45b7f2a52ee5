#!/usr/bin/env bash
# The whole check on a fresh Debian 12 machine: installs what is missing,
# checks the format, builds, and runs every test (the optimised build that
# ships, the channel data and the UI under the sanitizers, the Debian package,
# and the fuzz targets for a bounded time).
#
# Options:
#   --long   the long run makes 10,000 selections (about ten minutes) instead
#            of 1,000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
selections=1000
for arg in "$@"; do
  case "$arg" in
    --long) selections=10000 ;;
    *) echo "usage: scripts/test.sh [--long]" >&2; exit 2 ;;
  esac
done
export VELNARA_LONG_RUN_SELECTIONS=$selections
cd "$root"
jobs=$(nproc)

bash scripts/deps.sh

echo "== format"
bash scripts/check-format.sh

# The optimised build that is installed and packaged runs every test: the
# unit and window tests, the end-to-end tests on each desktop, the install.
echo "== optimised build and every test"
cmake --preset test
cmake --build --preset test -j"$jobs"
ctest --preset test -j"$jobs"

echo "== the channel data and the UI under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

echo "== Debian package"
bash tests/install/package_test.sh "$root" build/test

if command -v clang++ >/dev/null; then
  echo "== fuzz targets, ${VELNARA_FUZZ_SECONDS:-20} s each"
  bash fuzz/run-fuzzers.sh "${VELNARA_FUZZ_SECONDS:-20}"
fi
