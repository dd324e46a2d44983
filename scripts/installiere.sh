#!/usr/bin/env bash
# Installs everything that building, running and testing need, from Debian's packages (and npm for the
# browser test tools). Idempotent: only missing packages are installed, `apt-get update` at most once.
# Each area lists its Debian packages in scripts/pakete/*.txt (one per line, # starts a comment);
# scripts/pakete/npm.txt lists folders (relative to the repository) whose package-lock.json is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

als_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# npm.txt names folders for npm, not Debian packages
mapfile -t pakete < <(find scripts/pakete -name "*.txt" ! -name npm.txt -exec cat {} + | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
fehlend=()
for p in "${pakete[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    fehlend+=("$p")
  fi
done
if [ ${#fehlend[@]} -gt 0 ]; then
  echo "installiere: ${fehlend[*]}"
  als_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  als_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${fehlend[@]}"
fi

if [ -f scripts/pakete/npm.txt ]; then
  while read -r ordner; do
    ordner=${ordner%%#*}; ordner=$(echo "$ordner" | xargs)
    [ -n "$ordner" ] || continue
    if [ ! -d "$ordner/node_modules" ] || [ "$ordner/package-lock.json" -nt "$ordner/node_modules" ]; then
      (cd "$ordner" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
      touch "$ordner/node_modules"
    fi
  done < scripts/pakete/npm.txt
fi
