#!/usr/bin/env bash
# Builds the libFuzzer targets with the "fuzz" preset and runs each for the
# given number of seconds (default 20) on a copy of the seed corpus.
# Findings are written to build/fuzz/findings/.
set -euo pipefail
seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
mkdir -p build/fuzz/findings
for target in file_reader address; do
  work=build/fuzz/corpus-$target
  mkdir -p "$work"
  log=build/fuzz/fuzz_$target.log
  echo "== fuzz_$target for ${seconds}s"
  status=0
  build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -dict=fuzz/channels.dict \
    -artifact_prefix=build/fuzz/findings/$target- -print_final_stats=1 \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss)|cov: .*ft:' "$log" | tail -n 4
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" || tail -n 20 "$log"
    exit "$status"
  fi
done
