#!/usr/bin/env bash
# The checks inside the throw-away copy of the system (chroot). Called only by im_abbild.sh.
set -euo pipefail
deb=$1
fehler=0 letzte=0
pruefe() {  # pruefe TEXT COMMAND...: one check, its outcome printed and kept in $letzte
  local text=$1; shift
  if "$@"; then echo "ok: $text"; letzte=0; else echo "FEHLER: $text"; fehler=1; letzte=1; fi
}
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8

# install as a customer would (no network here: what it needs is on this system already)
apt-get install -y -qq --no-install-recommends "$deb" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
mapfile -t dateien < <(dpkg -L velkor-tandril)
for f in /usr/bin/tandril /usr/share/applications/velkor-tandril.desktop /usr/share/man/man1/tandril.1.gz \
         /usr/share/doc/velkor-tandril/copyright /usr/share/doc/velkor-tandril/changelog.gz; do
  pruefe "$f installiert" test -f "$f"
done
pruefe "Programm ausführbar" test -x /usr/bin/tandril
for n in 16 24 32 48 64 128 256; do
  pruefe "Symbol ${n}x$n" test -f "/usr/share/icons/hicolor/${n}x$n/apps/velkor-tandril.png"
done
pruefe "Symbol-Cache kennt das Symbol" grep -q velkor-tandril /usr/share/icons/hicolor/icon-theme.cache
pruefe "Desktop-Datenbank kennt das Schema" \
  grep -q '^x-scheme-handler/vl-tandril=velkor-tandril.desktop' /usr/share/applications/mimeinfo.cache
pruefe "Desktop-Eintrag gültig" desktop-file-validate /usr/share/applications/velkor-tandril.desktop

# a user who never started the program: links open the installed program
kunde=/tmp/kunde
mkdir -p "$kunde"
export HOME=$kunde XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_DATA_DIRS= XDG_CONFIG_DIRS= XDG_RUNTIME_DIR=
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
pruefe "xdg-mime findet das Paket" test "$(xdg-mime query default x-scheme-handler/vl-tandril)" = velkor-tandril.desktop
link="vl-tandril://verbinden?ziel=https%3A%2F%2Fwerkstatt.velkor.example%2Ftandril%2Fabcdefghijklmnopqrstuvwxyz012345"
TANDRIL_PROTOKOLL=1 gio open "$link" </dev/null >/tmp/gio.log 2>&1 || true
# the program started by the scheme checks the link (the service is unreachable here) and, with no
# display and nothing on its standard input, ends again
for _ in $(seq 100); do grep -q '"zustand":"pruefe"' /tmp/gio.log && break; sleep 0.1; done
pruefe "gio open startet das installierte Programm mit dem Link" grep -q '"zustand":"pruefe"' /tmp/gio.log
[ $letzte = 0 ] || sed 's/^/  gio: /' /tmp/gio.log
pruefe "nichts im Heimordner angemeldet" test ! -e "$kunde/.local/share/applications" -a ! -e "$kunde/.config/mimeapps.list"
[ $letzte = 0 ] || find "$kunde" | sed 's/^/  Heim: /'

# remove with --purge: nothing of the package stays
apt-get remove --purge -y -qq velkor-tandril >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
pruefe "Paket entfernt" bash -c '! dpkg -s velkor-tandril >/dev/null 2>&1'
uebrig=()
for f in "${dateien[@]}"; do
  [ -e "$f" ] && [ ! -d "$f" ] && uebrig+=("$f")
done
for d in /usr/share/doc/velkor-tandril; do [ -e "$d" ] && uebrig+=("$d"); done
pruefe "keine Datei des Pakets übrig: ${uebrig[*]:-}" test ${#uebrig[@]} = 0
pruefe "Desktop-Datenbank ohne das Schema" bash -c '! grep -q vl-tandril /usr/share/applications/mimeinfo.cache'
pruefe "Symbol-Cache ohne das Symbol" bash -c '! grep -q velkor-tandril /usr/share/icons/hicolor/icon-theme.cache'
exit $fehler
