#!/usr/bin/env bash
# Runs fuzz targets: lauf.sh BAUORDNER SEKUNDEN [NAME ...] (no names: every target in BAUORDNER).
# Each runs for SEKUNDEN from its seeds in fuzz/korpus/NAME; what it learns goes to BAUORDNER/korpus/NAME,
# a crash to BAUORDNER/funde/. Fails when any target found something.
set -uo pipefail
quelle=$(cd "$(dirname "$0")" && pwd)
bau=$1 sekunden=$2
shift 2
namen=("$@")
if [ ${#namen[@]} -eq 0 ]; then
  for z in "$bau"/fuzz_*; do [ -x "$z" ] && namen+=("${z##*/fuzz_}"); done
fi
mkdir -p "$bau/funde"
fehler=0
for n in "${namen[@]}"; do
  mkdir -p "$bau/korpus/$n"
  echo "fuzz_$n: $sekunden s"
  # leaks are reported by the sanitizer builds; here a run stops at its first crash, hang or memory blow-up
  if ! ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bau/fuzz_$n" -max_total_time="$sekunden" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$bau/funde/$n-" "$bau/korpus/$n" "$quelle/korpus/$n" 2>&1 |
      grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse)'; then
    echo "fuzz_$n: FUND (siehe $bau/funde/)"
    fehler=1
  fi
done
exit $fehler
