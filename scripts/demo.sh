#!/usr/bin/env bash
# A whole local help session: the development service on 127.0.0.1, an invitation, the program with its link
# in test mode (the real desktop with TANDRIL_DEMO_DESKTOP=1), and a technician.
#
#   With a usable display: the program's window and the technician console in Chromium, for a person.
#   Without one (or with --ohne-anzeige): the program under Xvfb with automatic consent, and the native
#   technician through a scripted session (connect, chat, a file each way, the hardware report, end); every
#   step is printed, then a summary; the technician's last picture is written as PNG.
#
# Options and switches: --ohne-anzeige (headless even with a display), --ausgabe DIR (PNG and records;
# default build/release/demo), TANDRIL_DEMO_DESKTOP=1 (real desktop instead of the test picture),
# TANDRIL_DEMO_DATEIEN=0 (leave out the file transfers).
# Ctrl+C ends everything; nothing stays behind.
set -euo pipefail
cd "$(dirname "$0")/.."
wurzel=$PWD
bau=${TANDRIL_BAU:-build/release}
ausgabe=$bau/demo
ohneAnzeige=0
while [ $# -gt 0 ]; do
  case "$1" in
    --ohne-anzeige) ohneAnzeige=1 ;;
    --ausgabe) ausgabe=$2; shift ;;
    *) echo "Aufruf: scripts/demo.sh [--ohne-anzeige] [--ausgabe ORDNER]" >&2; exit 2 ;;
  esac
  shift
done

programm=$bau/app/tandril
dienst=$bau/tools/dienst/tandril-dienst
techniker=$bau/tools/techniker/tandril-techniker
for d in "$programm" "$dienst" "$techniker"; do
  [ -x "$d" ] || { echo "demo: $d fehlt – erst 'make build'." >&2; exit 1; }
done

anzeige=0
if [ "$ohneAnzeige" = 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then anzeige=1; fi

# Headless runs happen in a network namespace of their own with only loopback: nothing leaves the machine.
if [ "$anzeige" = 0 ] && [ "${TANDRIL_IM_NETZ:-}" != 1 ]; then
  if unshare -n true 2>/dev/null; then
    exec scripts/netz.sh "$0" --ohne-anzeige --ausgabe "$ausgabe"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn -- env TANDRIL_IM_NETZ=1 bash -c 'ip link set lo up && exec "$@"' netz "$0" --ohne-anzeige --ausgabe "$ausgabe"
  else
    echo "demo: kein eigener Netz-Namensraum möglich (unshare -n); als root oder mit Benutzer-Namensräumen starten." >&2
    exit 1
  fi
fi

mkdir -p "$ausgabe"
ausgabe=$(cd "$ausgabe" && pwd)
tmp=$(mktemp -d /tmp/tandril-demo.XXXXXX)
pids=()

aufraeumen() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
  exec 3>&- 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT
trap 'echo; echo "== abgebrochen"; exit 130' INT TERM

schritt() { printf '== %s\n' "$*"; }

# --- the service and the invitation ---
"$dienst" --port 0 --statisch "$wurzel/tools/konsole" >"$tmp/dienst.out" 2>"$tmp/dienst.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/dienst.out" ] && break; sleep 0.1; done
port=$(head -n1 "$tmp/dienst.out" | jq -r .port)
[ -n "$port" ] && [ "$port" != null ] || { echo "demo: der Dienst startet nicht" >&2; cat "$tmp/dienst.err" >&2; exit 1; }
basis="http://127.0.0.1:$port"
schritt "Entwicklungsdienst läuft auf $basis"

einladung=$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d '{"werkstatt":"Werkstatt Demo","techniker":"Herr Demo","zweck":"Vorführung"}' "$basis/api/techniker/einladungen")
schluessel=$(jq -r .schluessel <<<"$einladung")
link=$(jq -r .links.programm <<<"$einladung")
schritt "Einladung erstellt: $link"

dateien=${TANDRIL_DEMO_DATEIEN:-1}
umgebung=(TANDRIL_AUTO_ERLAUBEN=1 TMPDIR="$tmp")
# the customer offers the test platform's file a few seconds after the connection
[ "$dateien" = 1 ] && umgebung+=(TANDRIL_PRUEF_DATEI=1)
if [ "${TANDRIL_DEMO_DESKTOP:-}" = 1 ]; then
  schritt "Programm zeigt den echten Bildschirm"
else
  umgebung+=(TANDRIL_TESTBILD=1)
  schritt "Programm im Prüfmodus (Testbild, Eingaben nur im Protokoll)"
fi

# --- with a display: the window and the console for a person ---
if [ "$anzeige" = 1 ]; then
  # standard input stays the terminal's (a background job would get /dev/null): the console host reads it
  env TANDRIL_TESTBILD="$([ "${TANDRIL_DEMO_DESKTOP:-}" = 1 ] || echo 1)" "$programm" "$link" <&0 2>"$ausgabe/programm.log" &
  pids+=($!)
  programmPid=$!
  chromium --user-data-dir="$tmp/chromium" --no-first-run --disable-background-networking --disable-component-update \
    --disable-sync --disable-quic --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns \
    "$basis/konsole/?schluessel=$schluessel" >"$tmp/chromium.log" 2>&1 &
  pids+=($!)
  schritt "Technikerkonsole: $basis/konsole/?schluessel=$schluessel"
  echo "   Im Programmfenster zustimmen, in der Konsole „Verbinden“ klicken. Ende mit Strg+C."
  wait "$programmPid" || true
  schritt "Programm beendet"
  exit 0
fi

# --- without a display: Xvfb, the program in the console host, the scripted technician ---
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$tmp/xvfb.nr" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/xvfb.nr" ] && break; sleep 0.1; done
[ -s "$tmp/xvfb.nr" ] || { echo "demo: Xvfb startet nicht" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/xvfb.nr")"
schritt "Xvfb auf $DISPLAY"

mkfifo "$tmp/aktionen"
env "${umgebung[@]}" "$programm" --konsole "$link" <"$tmp/aktionen" >"$tmp/ansichten" 2>"$ausgabe/programm.log" &
pids+=($!)
exec 3>"$tmp/aktionen"
echo '{"a":"bereit"}' >&3
zustand() { tail -n 1 "$tmp/ansichten" 2>/dev/null | jq -r '.zustand // empty' 2>/dev/null; }
for _ in $(seq 300); do [ "$(zustand)" = warte ] && break; sleep 0.1; done
schritt "Kunde: $(zustand) (Zustimmung automatisch, Sehen und bedienen)"

# The customer's chat answer once the workshop's line arrived.
(
  for _ in $(seq 600); do
    if grep -q '"von":"werkstatt"' "$tmp/ansichten" 2>/dev/null; then
      echo '{"a":"chat","text":"Hallo, ich sehe Ihre Nachricht."}' >&3
      exit 0
    fi
    sleep 0.1
  done
) &
pids+=($!)

inhalt="Velkor Tandril Demo: eine kleine Anleitung für den Kunden. Grüße aus der Werkstatt."
# The script, one step per line, and what each step means for the reader.
namen=()
neuerSchritt() { namen+=("$1"); echo "$2" >>"$tmp/skript"; }
neuerSchritt "Angebot über den Dienst" '{"schritt":"angebot"}'
neuerSchritt "Verbindung steht" '{"schritt":"warte","zustand":"connected","ms":30000}'
neuerSchritt "Begrüßung des Kunden" '{"schritt":"warte","t":"hallo","ms":20000}'
neuerSchritt "Bilder empfangen" '{"schritt":"bilder","anzahl":3,"ms":30000}'
neuerSchritt "Chat an den Kunden" '{"schritt":"steuer","nachricht":{"t":"chat","text":"Guten Tag, hier ist die Werkstatt."}}'
neuerSchritt "Chat vom Kunden" '{"schritt":"warte","t":"chat","ms":20000}'
if [ "$dateien" = 1 ]; then
  neuerSchritt "Datei vom Kunden" "$(jq -cn --arg ziel "$ausgabe/vom-kunden.txt" '{schritt:"datei-empfangen",annehmen:true,ziel:$ziel,ms:60000}')"
  # the customer's side closes its transfer when the confirmation arrives; one at a time, so a moment's pause
  neuerSchritt "Kunde schließt seine Übertragung ab" '{"schritt":"schlafe","ms":1000}'
  neuerSchritt "Datei zum Kunden" "$(jq -cn --arg inhalt "$inhalt" '{schritt:"datei-senden",id:1,name:"Anleitung.txt",inhalt:$inhalt,ms:60000}')"
fi
neuerSchritt "Hardwarebericht anfordern" '{"schritt":"steuer","nachricht":{"t":"hardware-start"}}'
neuerSchritt "Hardwarebericht erhalten" '{"schritt":"warte","t":"hardware","ms":90000}'
neuerSchritt "Letztes Bild als PNG" "$(jq -cn --arg pfad "$ausgabe/techniker-bild.png" '{schritt:"png",pfad:$pfad}')"
neuerSchritt "Sitzung beenden" '{"schritt":"steuer","nachricht":{"t":"ende","grund":"Demo beendet"}}'
neuerSchritt "Ende beim Dienst" '{"schritt":"dienst","zustand":"BEENDET"}'
# the customer closes the connection on the end; leaving earlier could lose the end message
neuerSchritt "Kunde hat getrennt" '{"schritt":"warte","art":"kanal","felder":{"label":"steuer","zustand":"zu"},"ms":15000}'
neuerSchritt "Skript zu Ende" '{"schritt":"ende"}'
namenJson=$(printf '%s\n' "${namen[@]}" | jq -R . | jq -cs .)

schritt "Techniker verbindet sich"
# Every line of the technician's record, readable; pictures only now and then.
lesbar='
  foreach inputs as $e (0; if $e.art == "schritt" then . + 1 else . end; . as $n | $e |
  if .art == "schritt" then
    "   Schritt \($n) \($namen[$n - 1] // .schritt): " + (if .ok then "ok" else "FEHLER \(.fehler)" end)
    + (if .schritt == "datei-senden" and .ok then " (\(.gesendet) Bytes, beim Kunden " + (if .fertig.ok then "gespeichert als „\(.fertig.name)“" else "nicht gespeichert: \(.fertig.grund // "ohne Antwort")" end) + ")"
       elif .schritt == "datei-empfangen" and .ok then " (\(.bytes) Bytes, Prüfsumme " + (if .hashStimmt then "stimmt" else "falsch" end) + ")"
       elif .schritt == "bilder" and .ok then " (\(.breite)×\(.hoehe), Frame \(.nr))"
       else "" end)
  elif .art == "zustand" then "   Verbindung: \(.zustand)" + (if .code then ", Sicherheitscode \(.code)" else "" end)
  elif .art == "steuer" then
    (.nachricht.t) as $t |
    if $t == "hallo" then "   Kunde meldet sich: \(.nachricht.rechner), \(.nachricht.system), Steuerung " + (if .nachricht.steuern then "erlaubt" else "nicht erlaubt" end)
    elif $t == "chat" then "   Chat vom Kunden: \(.nachricht.text)"
    elif $t == "hardware" then "   Hardwarebericht: \(.nachricht.bericht.system.name // "?"), \((.nachricht.bericht.speicher.gesamtBytes // 0) / 1048576 | floor) MiB Speicher, \(.nachricht.bericht.datentraeger | length) Datenträger"
    elif $t == "hardware-fehler" then "   Kein Hardwarebericht: \(.nachricht.text)"
    elif $t == "datei-angebot" then "   Kunde bietet an: \(.nachricht.name) (\(.nachricht.groesse) Bytes)"
    elif $t == "ende" then "   Kunde beendet: \(.nachricht.grund)"
    else empty end
  elif .art == "fehler" then "   Fehler: \(.text)"
  else empty end)'
set +e
# made before the technician starts: the background job opens it only after the fork, and tail may come first
: >"$ausgabe/techniker.jsonl"
"$techniker" --dienst "$basis" --schluessel "$schluessel" --skript "$tmp/skript" >"$ausgabe/techniker.jsonl" 2>"$tmp/techniker.err" 3>&- &
technikerPid=$!
pids+=($technikerPid)
tail -n +1 -f --pid="$technikerPid" "$ausgabe/techniker.jsonl" | jq -nr --unbuffered --argjson namen "$namenJson" "$lesbar" 2>/dev/null
wait "$technikerPid"
technikerCode=$?
set -e

# The end reaches the customer: its view turns "beendet".
for _ in $(seq 100); do [ "$(zustand)" = beendet ] && break; sleep 0.1; done
kundeZustand=$(zustand)
kundeEnde=$(tail -n 1 "$tmp/ansichten" | jq -r '.ende // empty')
schritt "Kunde: $kundeZustand${kundeEnde:+ – $kundeEnde}"
exec 3>&-

# --- summary ---
rec="$ausgabe/techniker.jsonl"
ok() { jq -e -s "$1" "$rec" >/dev/null 2>&1 && echo ok || echo FEHLER; }
code=$(jq -r -s '[.[] | select(.art=="zustand" and .zustand=="connected") | .code] | first // ""' "$rec")
codeKunde=$(grep '"code"' "$tmp/ansichten" | tail -n1 | jq -r '.code // empty')
echo
echo "== Zusammenfassung"
echo "Verbindung:          $(ok 'any(.[]; .art=="zustand" and .zustand=="connected")')"
echo "Sicherheitscode:     $([ -n "$code" ] && [ "$code" = "$codeKunde" ] && echo "ok ($code auf beiden Seiten)" || echo "FEHLER (Techniker $code, Kunde $codeKunde)")"
echo "Bild:                $(ok 'any(.[]; .art=="schritt" and .schritt=="bilder" and .ok)')"
echo "Chat hin und zurück: $(ok 'any(.[]; .art=="steuer" and .nachricht.t=="chat")')"
if [ "$dateien" = 1 ]; then
  echo "Datei vom Kunden:    $(ok 'any(.[]; .art=="schritt" and .schritt=="datei-empfangen" and .ok and .hashStimmt)')"
  echo "Datei zum Kunden:    $(ok 'any(.[]; .art=="schritt" and .schritt=="datei-senden" and .ok and .fertig.ok)')"
fi
echo "Hardwarebericht:     $(ok 'any(.[]; .art=="steuer" and .nachricht.t=="hardware")')"
echo "Ende beim Kunden:    $([ "$kundeZustand" = beendet ] && echo ok || echo FEHLER)"
echo "Bild als PNG:        $([ -s "$ausgabe/techniker-bild.png" ] && echo "ok ($ausgabe/techniker-bild.png)" || echo FEHLER)"
echo "Skript:              $([ "$technikerCode" = 0 ] && echo ok || echo "FEHLER (Code $technikerCode)")"
[ "$technikerCode" = 0 ] && [ "$kundeZustand" = beendet ] && [ -s "$ausgabe/techniker-bild.png" ]
