#!/usr/bin/env bash
# Builds the Windows preset (MinGW-w64) and runs its tests under Wine on a virtual X screen.
#   scripts/wine-tests.sh [ctest arguments...]
# Uses its own Xvfb on :98 (started here, stopped at the end unless it was already running) and a
# fresh Wine prefix under build/windows/wine (made once, then reused).
set -euo pipefail
cd "$(dirname "$0")/.."
quelle=$PWD
bau=$quelle/build/windows
JOBS=${JOBS:-$(nproc)}

# One run at a time on this machine (other worktrees too): the runs share display :98.
exec 9>/tmp/tandril-wine-tests.lock
flock 9

export DISPLAY=:98
export WINEPREFIX=$bau/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
aufraeumen() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap aufraeumen EXIT

# -noreset: without it the server resets when its last client leaves, and the root colour and pointer
# position that a test set with xsetroot or xdotool are gone before Wine connects.
if ! xdpyinfo -display :98 >/dev/null 2>&1; then
  Xvfb :98 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do xdpyinfo -display :98 >/dev/null 2>&1 && break; sleep 0.1; done
fi

cmake --preset windows -DTANDRIL_WERROR=ON >/dev/null
cmake --build "$bau" -j "$JOBS"

if [ ! -f "$WINEPREFIX/.fertig" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wine winecfg -v win10 >/dev/null 2>&1  # a new prefix reports Windows 7
  wineserver -w
  touch "$WINEPREFIX/.fertig"
fi
# The server stays up between the test programs (a start then costs 0.15 s, not 1.3 s) until the end of
# this script. Wine's own background programs (services, explorer) are started here, with their output
# away from CTest: started by the first test they would keep its output pipe open and CTest would wait.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

cd "$bau"
ctest --output-on-failure "$@"
