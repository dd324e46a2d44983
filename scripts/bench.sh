#!/usr/bin/env bash
# Builds the benchmarks (release) and runs every benchmark program build/release/bench/bench_*.
# Arguments are passed to each program (e.g. --benchmark_filter=Kodiere).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DTANDRIL_WERROR=ON >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}"
shopt -s nullglob
programme=(build/release/bench/bench_*)
if [ ${#programme[@]} -eq 0 ]; then
  echo "bench: no benchmark programs in build/release/bench" >&2
  exit 1
fi
# Every benchmark runs in a network namespace of its own (loopback only), with the build folder known.
export TANDRIL_BAU="$PWD/build/release" TANDRIL_QUELLE="$PWD"
for p in "${programme[@]}"; do
  [ -x "$p" ] && [ -f "$p" ] || continue
  echo "== $(basename "$p")"
  scripts/netz.sh "$p" "$@"
done
