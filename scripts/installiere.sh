#!/usr/bin/env bash
# Installs what a command needs, from Debian's packages (and npm for the browser test tools). Idempotent: only
# missing packages are installed, `apt-get update` at most once.
#
#   scripts/installiere.sh bau     building the program and its tools (make build)
#   scripts/installiere.sh paket   that and CPack's Debian tools (make paket)
#   scripts/installiere.sh demo    that and what the demo runs (make demo); Chromium too when a display is there
#   scripts/installiere.sh test    everything: tests, benchmarks, fuzzing, the Windows build (make test; the default)
#
# Each area lists its Debian packages in scripts/pakete/*.txt, one or more per line, # starts a comment, in
# sections headed [bau], [paket], [demo], [anzeige] (the demo on a display) and [test];
# scripts/pakete/npm.txt lists folders (relative to the repository) whose package-lock.json is installed (test only).
set -euo pipefail
cd "$(dirname "$0")/.."

zweck=${1:-test}
case "$zweck" in
  bau) abschnitte="bau" ;;
  paket) abschnitte="bau paket" ;;
  demo)
    abschnitte="bau demo"
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then abschnitte+=" anzeige"; fi ;;
  test) abschnitte="bau paket demo anzeige test" ;;
  *) echo "Aufruf: scripts/installiere.sh [bau|paket|demo|test]" >&2; exit 2 ;;
esac

als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# The packages of the chosen sections; a line outside any section is an error in the list.
lies_listen() {
  awk -v gewollt=" $abschnitte " '
    { sub(/#.*/, "") }
    /^[ \t]*\[[a-z]+\][ \t]*$/ { gsub(/[][ \t]/, ""); abschnitt = $0; next }
    NF == 0 { next }
    abschnitt == "" { printf "installiere: %s:%d steht in keinem Abschnitt\n", FILENAME, FNR > "/dev/stderr"; fehler = 1; exit }
    index(gewollt, " " abschnitt " ") { for (i = 1; i <= NF; i++) print $i }
    END { exit fehler }
  ' "$@"
}
listen=()
for f in scripts/pakete/*.txt; do [ "$(basename "$f")" = npm.txt ] || listen+=("$f"); done
pakete=()
for f in "${listen[@]}"; do
  mapfile -t -O "${#pakete[@]}" pakete < <(lies_listen "$f")
done
mapfile -t pakete < <(printf '%s\n' "${pakete[@]}" | sort -u)

fehlend=()
for p in "${pakete[@]}"; do
  [ -n "$p" ] || continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    fehlend+=("$p")
  fi
done
if [ ${#fehlend[@]} -gt 0 ]; then
  echo "installiere ($zweck): ${fehlend[*]}"
  als_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  als_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${fehlend[@]}"
fi

if [ "$zweck" = test ] && [ -f scripts/pakete/npm.txt ]; then
  while read -r ordner; do
    ordner=${ordner%%#*}; ordner=$(echo "$ordner" | xargs)
    [ -n "$ordner" ] || continue
    if [ ! -d "$ordner/node_modules" ] || [ "$ordner/package-lock.json" -nt "$ordner/node_modules" ]; then
      (cd "$ordner" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
      touch "$ordner/node_modules"
    fi
  done < scripts/pakete/npm.txt
fi
