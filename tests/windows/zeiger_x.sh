#!/usr/bin/env bash
# Moves the pointer to the middle of the screen through the Windows platform, then asks the X server
# where it is: Wine must have passed the move on to X.
set -euo pipefail
wine "$1" --gtest_filter='WinEingabeEcht.ZeigerMitte'
ort=$(xdotool getmouselocation)
case "$ort" in
  "x:960 y:540 "*) echo "X-Zeiger: $ort" ;;
  *) echo "X-Zeiger: $ort, erwartet x:960 y:540" >&2; exit 1 ;;
esac
