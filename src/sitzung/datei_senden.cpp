// Sending a file the customer picked: checks, the offer, and the sending task with flow control.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "datei/name.h"
#include "rtc/kanal.h"
#include "sitzung/datei.h"
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace p = dateiprotokoll;

namespace {

// Moves one file at a time to the workshop. sendeDatei runs the dialog and the checks, claims the
// slot `ueb` under `dm`, sends the offer and leaves the rest to a task. That task, dateiSenden,
// waits for the answer, streams frames while warteAufPlatz keeps the channel's buffer bounded,
// then sends the SHA-256 and waits for the confirmation. Each way out that reports a result first
// calls loese, so a transfer someone else has already released is not reported twice.
const char* const gestoppt = "gestoppt";
const char* const kanalZu = "Kanal zu";
const char* const unterbrochen = "Die Verbindung wurde unterbrochen.";
const char* const steht = "Die Verbindung zur Werkstatt ist stehen geblieben.";
const char* const veraendert = "Die Datei hat sich während des Sendens verändert.";
const char* const nichtLesbar = "Die Datei ließ sich nicht lesen.";

struct HashFrei {
  void operator()(EVP_MD_CTX* h) const { EVP_MD_CTX_free(h); }
};
struct DateiZu {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes two digits per byte, high half first: 0xA7 gives "a7". With `n` 0 the result is empty.
std::string hex(const unsigned char* d, unsigned n) {
  static const char ziffern[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += ziffern[d[i] >> 4];
    s += ziffern[d[i] & 15];
  }
  return s;
}

}  // namespace

// Steps by two, so the ids keep the parity that naechsteDatei started with.
std::uint32_t Sitzung::neueDateiID() { return naechsteDatei += 2; }

void Sitzung::sendeDatei() {
  if (!istAktiv()) return;
  std::shared_ptr<rtc::DatenKanal> k;
  {
    // The lock covers only the copy; the shared pointer keeps this channel object alive for the
    // task even if dateiKanal is replaced meanwhile.
    std::lock_guard l(mu);
    k = dateiKanal;
  }
  if (!k || k->Zustand() != rtc::KanalZustand::Open) {
    hinweis("Die Werkstatt kann gerade keine Dateien empfangen. Bitte sagen Sie ihr kurz Bescheid.");
    return;
  }
  {
    std::lock_guard l(dm);
    if (ueb || waehlt) return;  // a second click does nothing
    // Stands in for the lock while the dialog is open: `dm` is free for other threads, yet another
    // click returns above.
    waehlt = true;
  }
  plattform::Wahl wahl = sys.WaehleDatei();
  {
    std::lock_guard l(dm);
    waehlt = false;
  }
  if (!wahl.gewaehlt || wahl.pfad.empty()) return;

  namespace fs = std::filesystem;
  std::error_code f;
  fs::file_status st = fs::status(wahl.pfad, f);  // follows links
  if (f || !fs::exists(st)) return hinweis("Die Datei ließ sich nicht öffnen.");
  if (!fs::is_regular_file(st)) return hinweis("Bitte wählen Sie eine einzelne Datei, keinen Ordner.");
  std::uintmax_t groesse = fs::file_size(wahl.pfad, f);
  if (f) return hinweis("Die Datei ließ sich nicht öffnen.");
  // A file of exactly GroessteDatei bytes still passes.
  if (groesse > static_cast<std::uintmax_t>(datei::GroessteDatei))
    return hinweis("Die Datei ist größer als 2 GB und lässt sich so nicht senden.");
  // The dialog may have stayed open for long, so the session is checked again before anything is
  // claimed.
  if (!istAktiv()) return;

  auto u = std::make_shared<uebertragung>();
  u->name = datei::SaubererName(wahl.pfad);  // the last element of the path, made safe
  u->groesse = static_cast<std::int64_t>(groesse);
  u->pfad = wahl.pfad;
  u->stopp = ctx.Kind();
  {
    std::lock_guard l(dm);
    // The slot was not reserved during the dialog, so another transfer may hold it by now.
    // Resetting `u` carries that result out of the lock, and the customer is told without `dm`
    // held.
    if (ueb) {
      u.reset();
    } else {
      u->id = neueDateiID();
      // Claimed before the offer goes out, so no answer can come in for a transfer that is not yet
      // registered.
      ueb = u;
    }
  }
  if (!u) return hinweis("Gerade läuft schon eine Übertragung. Bitte versuchen Sie es gleich noch einmal.");
  zeigeUebertragung(*u, false, true);
  sendeSteuer(p::Angebot{"datei-angebot", u->id, u->name, u->groesse, "zum-techniker"});
  // If the task does not start, nobody else would free the slot, so it is released here.
  if (!aufgaben.Starte([this, u, k] { dateiSenden(u, k); })) (void)loese(u);  // the session is going
}

void Sitzung::dateiSenden(Ueb u, std::shared_ptr<rtc::DatenKanal> k) {
  const basis::Kontext& halt = *u->stopp;  // ends with the session, the customer's cancel, the technician's
  auto antwort = u->antwort.Nimm(halt, zeiten::DateiAntwort());
  // Empty after a timeout as well as after a stop; only the timeout is reported here.
  if (!antwort) {
    if (!halt.Abgebrochen()) dateiAusFehler(u, "Die Werkstatt hat nicht geantwortet.", true);
    return;  // stopped: whoever stopped it reports
  }
  // The workshop has refused by itself, so no abort message goes back to it (`melden` is false).
  if (!antwort->ok) {
    dateiAusFehler(u,
                   antwort->grund.empty() ? "Die Werkstatt hat die Datei nicht angenommen."
                                          : "Die Werkstatt hat die Datei nicht angenommen: " + antwort->grund,
                   false);
    return;
  }
  zeigeFortschritt(*u, 0);

  std::unique_ptr<std::FILE, DateiZu> datei(std::fopen(u->pfad.c_str(), "rb"));
  if (!datei) return dateiAusFehler(u, nichtLesbar, true);
  std::unique_ptr<EVP_MD_CTX, HashFrei> h(EVP_MD_CTX_new());
  if (!h || EVP_DigestInit_ex(h.get(), EVP_sha256(), nullptr) != 1) return dateiAusFehler(u, nichtLesbar, true);

  // One buffer for every frame: the header in front, the file's piece read straight behind it.
  std::vector<char> rahmen(p::Kopf + p::Stueck);
  rahmen[0] = static_cast<char>(p::RahmenTyp);
  // The id goes out with its highest byte first: 0x01020304 fills bytes 1 to 4 with 01 02 03 04.
  // The header is the same for each frame, so it is written once.
  for (int i = 0; i < 4; ++i) rahmen[1 + i] = static_cast<char>(u->id >> (24 - 8 * i));
  std::int64_t gesendet = 0;
  basis::Uhr::time_point gezeigt{};
  // No room: stopped (whoever stopped the transfer reports it), the channel closed, or it stands.
  auto ohnePlatz = [&](const char* warum) {
    // The reasons are compared by address, not by text, so warteAufPlatz must return these very
    // constants. A stall's text reaches the customer as it is.
    if (warum != gestoppt) dateiAusFehler(u, warum == kanalZu ? unterbrochen : warum, true);
  };
  for (;;) {
    // Waiting comes before reading, so this loop raises the buffer above Hochmarke by at most one
    // frame.
    if (const char* w = warteAufPlatz(u, *k, p::Hochmarke)) return ohnePlatz(w);
    std::size_t n = std::fread(rahmen.data() + p::Kopf, 1, p::Stueck, datei.get());
    // Nothing is read when the file is empty or ends exactly on a piece: a file of two full pieces
    // takes three reads but sends two frames.
    if (n > 0) {
      gesendet += static_cast<std::int64_t>(n);
      // Checked before sending, so a file that grew never delivers more bytes than were offered.
      // One that shrank is caught after the loop.
      if (gesendet > u->groesse) return dateiAusFehler(u, veraendert, true);
      // Only the file's bytes are hashed, not the frame header.
      EVP_DigestUpdate(h.get(), rahmen.data() + p::Kopf, n);
      if (!k->SendeBinaer(std::string_view(rahmen.data(), p::Kopf + n))) return dateiAusFehler(u, unterbrochen, true);
      auto jetzt = basis::Uhr::now();
      // Limits progress updates to one per 150 ms; the call after the loop shows the final count
      // regardless.
      if (jetzt - gezeigt >= std::chrono::milliseconds(150)) {
        gezeigt = jetzt;
        zeigeFortschritt(*u, gesendet);
      }
    }
    if (n == p::Stueck) continue;
    if (std::ferror(datei.get())) return dateiAusFehler(u, nichtLesbar, true);
    break;  // a short read without error: the end of the file
  }
  if (gesendet != u->groesse) return dateiAusFehler(u, veraendert, true);
  zeigeFortschritt(*u, gesendet);
  // With a limit of 0 this waits until the buffer is empty, so the end message does not overtake
  // data still queued here, and the time allowed for the confirmation does not run while data is
  // draining.
  if (const char* w = warteAufPlatz(u, *k, 0)) return ohnePlatz(w);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned laenge = 0;
  EVP_DigestFinal_ex(h.get(), digest, &laenge);
  sendeSteuer(p::Ende{"datei-ende", u->id, hex(digest, laenge)});

  auto fertig = u->fertig.Nimm(halt, zeiten::DateiBestaetigung());
  if (!fertig) {
    if (!halt.Abgebrochen()) dateiAusFehler(u, "Die Werkstatt hat den Empfang nicht bestätigt.", true);
    return;
  }
  // If the transfer was released elsewhere meanwhile, even a confirmation that arrived is not
  // reported.
  if (!loese(u)) return;
  loescheUebertragung(*u);
  if (fertig->ok) hinweis("Datei gesendet: „" + u->name + "“.");
  else
    hinweis("„" + u->name + "“ kam bei der Werkstatt nicht an. " +
            (fertig->grund.empty() ? std::string("Die Werkstatt konnte die Datei nicht speichern.") : fertig->grund));
  dateiEreignis(u, fertig->ok);
}

// Returns null once at most `grenze` bytes are buffered, the channel is open and the transfer is
// not stopped; otherwise the reason why not.
const char* Sitzung::warteAufPlatz(const Ueb& u, rtc::DatenKanal& k, std::uint64_t grenze) {
  const basis::Kontext& halt = *u->stopp;
  // A channel that takes nothing off its buffer for long never will: the technician is gone or the link
  // stands, and the channel may stay open for minutes.
  std::uint64_t zuletzt = k.GepufferteMenge();
  // Starts anew with each call, so earlier waits do not count towards a stall.
  auto bewegt = basis::Uhr::now();
  for (std::uint64_t jetzt; (jetzt = k.GepufferteMenge()) > grenze; zuletzt = jetzt) {
    if (k.Zustand() != rtc::KanalZustand::Open) return kanalZu;
    // Any drop since the previous reading restarts the stall clock, however small; a slow link is
    // therefore not taken for a dead one.
    if (jetzt < zuletzt) bewegt = basis::Uhr::now();
    else if (basis::Uhr::now() - bewegt >= zeiten::DateiStillstand()) return steht;
    // Woken early by the channel's low mark; the short poll covers a missed signal.
    (void)dateiLeer.Nimm(halt, std::chrono::milliseconds(50));
    if (halt.Abgebrochen()) return gestoppt;
  }
  // The loop may not have run at all, so both conditions are tested here too. The stop comes
  // first, so a cancelled transfer is not reported as a broken connection.
  if (halt.Abgebrochen()) return gestoppt;
  return k.Zustand() == rtc::KanalZustand::Open ? nullptr : kanalZu;
}

void Sitzung::dateiAusFehler(const Ueb& u, const std::string& grund, bool melden) {
  // Whoever releases the transfer first reports its end; a later caller leaves without a message
  // or an event.
  if (!loese(u)) return;
  u->halt();
  if (melden) sendeSteuer(p::Abbruch{"datei-abbruch", u->id});
  loescheUebertragung(*u);
  hinweis("„" + u->name + "“ wurde nicht gesendet. " + grund);
  dateiEreignis(u, false);
}

}  // namespace tandril::sitzung
