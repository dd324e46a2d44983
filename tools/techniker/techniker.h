// The native technician: the other end of a session, for end-to-end tests and the demo. It talks to
// the development service's technician API (mailbox per direction, long poll), makes the offer with the
// four channels "steuer", "bild", "eingabe" and "datei", trickles candidates through the service,
// computes the security code from both descriptions and records everything that arrives.
//
// Record: every event is one JSON object with "art" (and "ms", milliseconds since the start):
//   {"art":"zustand","zustand":"connected","code":"123 456"}   connection state (code when connected)
//   {"art":"signal","signal":"answer"}                         mailbox message from the customer
//   {"art":"dienst","zustand":"BEENDET"}                       the invitation's state changed
//   {"art":"kanal","label":"steuer","zustand":"offen"|"zu"}    data channel opened / closed
//   {"art":"steuer","nachricht":{...}}                         control message (text if not JSON: "text")
//   {"art":"eingabe","text":"..."}                             anything on "eingabe"
//   {"art":"bild","nr":1,"breite":1920,"hoehe":1080,"kacheln":135,"bytes":n}   one completed frame
//   {"art":"bild-fehler","text":"..."}                         a picture message that breaks the format
//   {"art":"datei-rahmen","id":2,"bytes":65536}                one data frame on "datei" (any type byte)
//   {"art":"fehler","text":"..."}                              a failure of the technician itself
//
// Thread rules: every public operation may be called from any thread that is not one of the WebRTC
// stack's own; the waits block the caller. The stack's callbacks only record and hand work to queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "basis/json.h"
#include "basis/kontext.h"
#include "plattform/bild.h"
#include "rtc/verbindung.h"

namespace tandril::techniker {

using namespace std::chrono_literals;
using basis::Dauer;
using basis::Objekt;

// The rebuilt picture as it stands after a frame: blue, green, red, 255 per pixel; rows 4 × breite bytes.
struct BildAnsicht {
  std::uint32_t nr = 0;  // the frame's number
  int breite = 0, hoehe = 0;
  std::span<const std::uint8_t> pixel;
};

struct Optionen {
  std::string dienst;      // base address of the development service, "http://127.0.0.1:PORT"
  std::string schluessel;  // the invitation key
  // ICE servers; none given: the service's list (GET /api/techniker/ice).
  std::optional<std::vector<rtc::IceServer>> iceServer;
  bool nurRelais = false;        // only relay candidates (through the TURN server of the list)
  bool loopbackErlaubt = true;   // candidates on the loopback interface (local service, tests)
  std::vector<std::string> kanaele = {"steuer", "bild", "eingabe", "datei"};  // opened with each offer
  bool bildDekodieren = true;   // rebuild the picture (when the decoder is built in)
  // Called with the rebuilt picture after every completed frame (decoder built in and on), on the
  // picture queue's thread while the picture is held: look, do not keep the view or wait.
  std::function<void(const BildAnsicht&)> beiBild;
};

// A new invitation at the service (POST /api/techniker/einladungen); `angaben` may set "werkstatt",
// "techniker", "zweck", "minuten", "schluessel". The reply holds "schluessel" and "links".
std::expected<Objekt, std::string> NeueEinladung(const std::string& dienst, const Objekt& angaben = Objekt::object());

// The lower-case hexadecimal SHA-256 of `daten`.
std::string Sha256(std::string_view daten);

// A data frame of the "datei" channel: type byte, the id big-endian, the data.
std::string DateiRahmen(std::uint32_t id, std::string_view daten, std::uint8_t typ = 0x11);

// Counters of the "bild" channel.
struct BildStand {
  std::uint64_t nachrichten = 0, bytes = 0;
  std::uint64_t frames = 0, kacheln = 0;  // completed frames (start … end), tiles in them
  std::uint32_t nr = 0;                   // number of the last completed frame
  int breite = 0, hoehe = 0;              // size of the last frame start
  bool dekodiert = false;                 // the picture is rebuilt (decoder built in and on)
};

// Technician to customer.
struct DateiSenden {
  std::uint32_t id = 1;
  std::string name = "datei.bin";
  std::string inhalt;                         // the file's bytes
  std::optional<std::int64_t> groesse;        // announced size; default: the content's
  std::optional<std::string> richtung = "zum-kunden";  // nothing: the key is left out
  std::size_t rahmen = 65536;                 // data bytes per frame
  bool falscherHash = false;                  // announce the digest of other bytes
  int endeVorLetzten = 0;                     // send "datei-ende" before the last n frames
  std::optional<std::size_t> nurBytes;        // send only this many bytes, then go on as if complete
  bool ohneEnde = false;                      // never send "datei-ende"
  bool zurueckziehen = false;                 // withdraw the offer ("datei-abbruch") before the answer
  Dauer zurueckziehenNach = 300ms;            // … this long after the offer
  bool aufFertigWarten = true;                // wait for "datei-fertig"
  Dauer zeit = 60s;                           // for the answer and for "datei-fertig" each
};

struct DateiGesendet {
  bool beantwortet = false;  // a "datei-antwort" arrived
  bool angenommen = false;   // … with ok true
  std::string grund;         // its reason
  std::uint64_t gesendet = 0, rahmen = 0;  // data bytes and frames sent
  std::optional<Objekt> fertig;  // the "datei-fertig" message, when one arrived
  std::optional<Objekt> abbruch; // a "datei-abbruch" of the customer, when one arrived
};

// Customer to technician.
struct DateiEmpfangen {
  bool annehmen = true;
  std::string grund;            // reason of a refusal (left out when empty)
  bool antworten = true;        // false: never answer the offer
  bool fertigSenden = true;     // answer "datei-fertig" after the end (ok = digest matches)
  std::optional<bool> fertigOk; // override the ok of "datei-fertig"
  std::string fertigGrund;      // reason in "datei-fertig" when not ok
  Dauer zeit = 60s;             // for the offer, and for the end and the data each
};

struct DateiEmpfangenErgebnis {
  Objekt angebot;                // the "datei-angebot" message
  std::optional<Objekt> ende;    // "datei-ende"
  std::optional<Objekt> abbruch; // "datei-abbruch"
  std::string daten;             // the bytes received for this id, in order
  std::vector<std::size_t> rahmen;  // data bytes of each frame
  bool hashStimmt = false;       // SHA-256 of `daten` equals the announced one
};

class Techniker {
 public:
  explicit Techniker(Optionen o);  // starts polling the technician's mailbox
  ~Techniker();                    // closes the connection and stops every task
  Techniker(const Techniker&) = delete;
  Techniker& operator=(const Techniker&) = delete;

  // A new peer connection with the channels of the options (the previous one is closed), its offer
  // sent through the service, candidates trickled after it.
  std::expected<void, std::string> Biete();
  // The mailbox message "neu" (the customer closes its connection); the own connection is closed too.
  std::expected<void, std::string> SendeNeu();
  // Any mailbox message to the customer.
  std::expected<void, std::string> SendeSignal(const std::string& art, const Objekt& daten);
  // Sets the invitation's state at the service ("WARTET", "BEENDET", …).
  std::expected<void, std::string> SetzeDienstZustand(const std::string& zustand);
  // Closes the own peer connection without telling anybody.
  void Schliesse();
  // Opens one more channel on the current connection.
  std::expected<void, std::string> OeffneKanal(const std::string& label);

  // Sending on the channels (a control or input message is one JSON object).
  std::expected<void, std::string> Steuer(const Objekt& nachricht);
  std::expected<void, std::string> Eingabe(const Objekt& nachricht);
  std::expected<void, std::string> SendeText(const std::string& label, const std::string& text);
  std::expected<void, std::string> SendeBinaer(const std::string& label, const std::string& daten);
  // Bytes waiting in a channel's send buffer.
  std::uint64_t Gepuffert(const std::string& label);
  // What of a channel has not left yet, and what of the connection the customer has not acknowledged.
  rtc::DatenKanal::Lage Sendelage(const std::string& label);

  // The security code of the current connection once connected (empty before).
  std::string Code();
  rtc::VerbindungsZustand Zustand();
  // Candidate types of the pair in use.
  std::expected<rtc::KandidatenPaar, std::string> Paar();

  // The record. `Warte` looks at the events from index `ab` on and returns the first that satisfies
  // `pruefe`, with its index; nothing when `zeit` passed.
  struct Fund {
    std::size_t index;
    Objekt ereignis;
  };
  std::optional<Fund> Warte(const std::function<bool(const Objekt&)>& pruefe, Dauer zeit = 20s, std::size_t ab = 0);
  // The first control message with this `t` from index `ab` on (the message itself).
  std::optional<Objekt> WarteSteuer(const std::string& t, Dauer zeit = 20s, std::size_t ab = 0);
  // The first recorded state `z` from index `ab` on.
  bool WarteZustand(rtc::VerbindungsZustand z, Dauer zeit = 20s, std::size_t ab = 0);
  std::vector<Objekt> Ereignisse(std::size_t ab = 0);
  // Adds an event of the caller's own (the script's step results) to the record.
  void Notiere(Objekt ereignis);
  std::size_t Anzahl();  // events so far (an index for `ab`)
  // Events from `ab` on, waiting up to `zeit` for at least one.
  std::vector<Objekt> Neue(std::size_t ab, Dauer zeit);

  // The "bild" channel.
  BildStand Bild();
  // Waits until `pruefe` holds for the counters.
  bool WarteBild(const std::function<bool(const BildStand&)>& pruefe, Dauer zeit = 20s);
  // Stops / resumes handling picture messages. The WebRTC layer cannot stop reading: the messages
  // keep arriving and are acknowledged; they wait in this process until reading resumes.
  void PausiereBild(bool pause);
  // The rebuilt picture (blue, green, red, 255 per pixel; black where no tile came yet); an error when
  // no picture is there or no decoder is built in.
  std::expected<plattform::Bild, std::string> Bildinhalt();
  // Writes the rebuilt picture as PNG.
  std::expected<void, std::string> SchreibePng(const std::string& pfad);

  // File transfer (control messages on "steuer", frames on "datei").
  std::expected<DateiGesendet, std::string> SendeDatei(const DateiSenden& d);
  // Waits for the customer's next offer from index `ab` on and handles it.
  std::expected<DateiEmpfangenErgebnis, std::string> EmpfangeDatei(const DateiEmpfangen& d, std::size_t ab = 0);

  struct Innen;

 private:
  std::unique_ptr<Innen> innen_;
};

}  // namespace tandril::techniker
