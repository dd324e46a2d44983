// The script of the program tandril-techniker: one JSON object per line, each one step. Blank lines and
// lines beginning with "#" are skipped. Every step adds {"art":"schritt","nr":n,"schritt":…,"ok":…}
// to the record (with "fehler" when it failed, and its results); a failed step ends the script.
//
//   {"schritt":"angebot"}                              new connection, offer through the service
//   {"schritt":"neu"}                                  mailbox "neu" (own connection closed too)
//   {"schritt":"signal","art":"ice","daten":{…}}       any mailbox message
//   {"schritt":"dienst","zustand":"BEENDET"}           the invitation's state at the service
//   {"schritt":"schliesse"}                            close the own connection silently
//   {"schritt":"kanal","label":"fremd"}                open one more channel
//   {"schritt":"warte","zustand":"connected"}          a connection state
//   {"schritt":"warte","t":"hallo","felder":{…}}       a control message with `t` (and these fields)
//   {"schritt":"warte","art":"kanal","felder":{"label":"x","zustand":"zu"}}   any event
//       "ms": time limit (default 20000). Waits of one "art" consume the record in order: two waits
//       for "pong" find two different messages. "neu":true looks only at events after the step began.
//   {"schritt":"steuer","nachricht":{…}} or {"schritt":"steuer","text":"…"}   control message
//   {"schritt":"eingabe","nachricht":{…}} or {"schritt":"eingabe","text":"…"} input message
//   {"schritt":"datei-senden","id":1,"name":"a.txt","inhalt":"…"|"pfad":"…"|"groesse":N, …}
//       options: "angesagt" (announced size), "richtung" (null: left out), "rahmen", "falscherHash",
//       "endeVorLetzten", "nurBytes", "ohneEnde", "zurueckziehen", "zurueckziehenMs", "warten", "ms"
//   {"schritt":"datei-empfangen","annehmen":true,"grund":"…","antworten":true,"fertig":true,
//       "fertigOk":…,"fertigGrund":"…","ziel":"/pfad","ms":…}
//   {"schritt":"bilder","anzahl":N,"ms":…}             N more completed frames ("gesamt":true: in all)
//   {"schritt":"bild-pause"} / {"schritt":"bild-weiter"}  stop / resume handling picture messages; the
//       WebRTC layer keeps receiving and acknowledging them, so the customer sees no back-pressure.
//       For back-pressure stop the whole process for a few seconds (SIGSTOP, then SIGCONT).
//   {"schritt":"png","pfad":"/pfad.png"}               the rebuilt picture
//   {"schritt":"schlafe","ms":N}
//   {"schritt":"ende"}                                 end of the script
#pragma once

#include <istream>
#include <map>
#include <string>

#include "techniker/techniker.h"

namespace tandril::techniker {

class Skript {
 public:
  explicit Skript(Techniker& t) : t_(t) {}
  // Runs the steps read from `ein` until "ende", the end of input or a failed step. False when a step failed.
  bool Lauf(std::istream& ein);
  // Runs one step; true when it was "ende", the error text when it failed.
  std::expected<bool, std::string> Schritt(const Objekt& schritt, Objekt& ergebnis);

 private:
  Techniker& t_;
  int nr_ = 0;
  std::map<std::string, std::size_t> gelesen_;  // per "art": index after the last event a wait took
};

}  // namespace tandril::techniker
