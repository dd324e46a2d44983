#!/usr/bin/env bash
# A local help session: for now the program in test mode in the console host, showing its start view.
set -euo pipefail
cd "$(dirname "$0")/.."
bau=build/release
echo "== Velkor Tandril im Prüfmodus (Konsole): Startansicht"
printf '{"a":"bereit"}\n' | TANDRIL_TESTBILD=1 "$bau/app/tandril" --konsole
