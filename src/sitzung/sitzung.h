// The one session of the process: the view the page shows, the invitation and the service client,
// the peer connection and its channels, the streaming settings and the file-transfer state.
//
// Thread rules: every public operation may be called from any task. `mu` guards the view and the
// connection fields, `dm` the file-transfer fields; the two are never held together, and neither is held
// across a network call, a platform call that can wait, the view callback or a call into the WebRTC
// layer. The one platform call under `mu` is `Rechte`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/aufgaben.h"
#include "basis/kontext.h"
#include "basis/reihe.h"
#include "plattform/fenster.h"
#include "plattform/prozess.h"
#include "plattform/system.h"
#include "sitzung/ansicht.h"
#include "sitzung/antwortdrossel.h"
#include "sitzung/eingangsstau.h"
#include "vl/client.h"
#include "ziel/ziel.h"

namespace tandril::bild {
class Kodierer;
}  // namespace tandril::bild

namespace tandril::rtc {
class PeerVerbindung;
class DatenKanal;
enum class VerbindungsZustand;
}  // namespace tandril::rtc

namespace tandril::sitzung {

struct uebertragung;  // the running file transfer (sitzung/datei.h)

// The services of the desktop shell the session uses besides System. Either may be null (tests).
struct Schale {
  plattform::Fenster* fenster = nullptr;
  plattform::Prozess* prozess = nullptr;
};

class Sitzung {
 public:
  using Zeiger = std::function<void(const Ansicht&)>;

  // A new session in state "start". Nothing is published yet.
  static std::unique_ptr<Sitzung> Neu(plattform::System& sys, std::string version, Zeiger zeige, Schale schale = {});
  ~Sitzung();

  Sitzung(const Sitzung&) = delete;
  Sitzung& operator=(const Sitzung&) = delete;

  // Decodes and dispatches one action of the page.
  void Aktion(const std::string& text);
  // Publishes the current view.
  void Zeige();
  // True while a session runs: "warte", "aktiv" or "getrennt".
  bool Laeuft();
  // True once the end page shows ("beendet"): this session takes no new invitation, a new session does.
  bool Vorbei();

  // A copy of the current view (for tests and start-up).
  Ansicht Jetzt();

  // Checks and shows an invitation; runs until the service answered (up to 20 s).
  void Link(const std::string& text);
  // The remembered, unexpired link, or "" (an expired or broken file is deleted).
  std::string GemerkterLink();
  // The customer's side ends the session; may wait up to 2 s for the service.
  void Beende(const std::string& grund);

  friend struct SitzungsZugang;  // tests reach the internal operations

 private:
  Sitzung(plattform::System& sys, std::string version, Zeiger zeige, Schale schale);

  void setze(const std::function<void(Ansicht&)>& aenderung);
  // Like `setze`, but only when `gilt` holds at the moment of the change (under `mu`); false when dropped.
  bool setzeWenn(const std::function<bool()>& gilt, const std::function<void(Ansicht&)>& aenderung);
  // Like `setze`, but only while the session has not ended (the end page stays); false when dropped.
  bool setzeVorEnde(const std::function<void(Ansicht&)>& aenderung);
  // Whether the session has ended (`Beende` or `endeVonDort`).
  bool vorbei();
  // The change to the error page with `text`, and `setze` with it.
  static std::function<void(Ansicht&)> mitFehler(const std::string& text);
  void fehler(const std::string& text);
  // The change that adds a chat or notice line.
  std::function<void(Ansicht&)> mitZeile(const std::string& von, const std::string& text);
  void zeile(const std::string& von, const std::string& text);
  void hinweis(const std::string& text);
  void nachVorn();
  void fensterModus(bool kompakt);

  // Invitation and consent
  // `nr`: the invitation the page showed (its `Einladung`); 0 where the caller names none.
  void erlaube(bool steuern, std::int64_t nr);
  bool zeigtEinladung(std::int64_t nr) const;  // under mu
  // `client`: the invitation the customer consented to; registration starts only while it is the one shown.
  void pruefeRechte();
  void pruefeRechte(const std::shared_ptr<vl::Client>& fuer);
  void lehneAb(std::int64_t nr);
  vl::Programm programm();
  std::string merkPfad();
  void merkeLink(const std::string& link);
  void vergissLink();

  // Signalling and peer connection
  void melde(const std::shared_ptr<vl::Client>& fuer);
  void horche();
  void signal(std::int64_t seq, const std::string& art, const basis::RohJson& daten);
  std::expected<void, std::string> beantworte(const std::string& sdp);
  void verbindung(const std::shared_ptr<rtc::PeerVerbindung>& pc, rtc::VerbindungsZustand zustand);
  void schliesseVerbindung();
  void kanal(const std::shared_ptr<rtc::PeerVerbindung>& pc, std::shared_ptr<rtc::DatenKanal> k);
  struct Schleuse;  // holds a connection's candidates until its answer has been posted
  void sendeSignal(const std::shared_ptr<Schleuse>& schleuse, const std::string& art, std::string daten);
  void oeffne(Schleuse& schleuse);
  void posteSignal(const std::string& art, std::string daten);  // on the signalling queue

  // Control channel
  // False when the message did not go out (no open control channel, or the channel refused it).
  bool sendeSteuer(const std::string& json);
  template <class T>
  bool sendeSteuer(const T& nachricht) {
    return sendeSteuer(basis::Kodiere(nachricht));
  }
  // A reply to a request of the technician: bounded by `antworten`, and only the newest of its type `t`
  // waits when the technician asks faster than that.
  template <class T>
  void antworte(const T& nachricht) {
    antworte(nachricht.t, basis::Kodiere(nachricht));
  }
  void antworte(const std::string& art, std::string json);
  void sendeWartendeAntworten();  // a task of its own while replies wait
  void steuerNachricht(const std::string& daten);
  void chat(const std::string& text);
  void sendeZwischenablage();
  void hallo();
  std::string waehleSchirm();

  // Session end
  void endeVonDort(const std::string& text);
  void lasseDienstLos();

  // Streaming and input
  void starteBild();
  // The task that runs the picture loops one after the other (started by `starteBild`).
  void bildLauf();
  // `folgen`: tiles that keep changing go at the quality the link carries ("auto").
  void bildSchleife(std::shared_ptr<rtc::DatenKanal> kanal, std::string schirm, int maxBreite, int qualitaet,
                    bool folgen, std::shared_ptr<basis::StoppSignal> stopp);
  void vollbild();
  bool darfSteuern();
  // An input message from the channel (network thread): into the input queue.
  void nimmEingabe(std::string daten);
  void eingabeNachricht(const std::string& daten);
  // Releases everything remote input holds, after any input being handed to the platform.
  void lasseEingabenLos();
  void schalteSteuerung(bool erlaubt);
  // Once the desktop has shared the screen: tells both sides when control was asked for but is missing.
  void pruefeSteuerrecht();

  // File transfer
  void dateiKanalAuf(std::shared_ptr<rtc::DatenKanal> k);
  void dateiSteuer(const std::string& daten);
  void dateiVerbindungWeg();
  void sendeDatei();
  void beantworteDatei(bool erlaubt);
  void brichDateiAb();
  void zeigeDatei(std::int64_t nr);
  using Ueb = std::shared_ptr<uebertragung>;
  void dateiRahmen(const std::string& rahmen);
  void dateiEnde(std::uint32_t id, const std::string& sha);
  void dateiAbschliessen(const Ueb& u);
  void dateiFehler(const Ueb& u, const std::string& grund);
  bool loese(const Ueb& u);
  void raeumeAuf(const Ueb& u);
  void dateiEreignis(const Ueb& u, bool ok);
  bool istAktiv();
  void dateiAngebot(std::uint32_t id, const std::string& name, std::int64_t groesse);
  std::uint32_t neueDateiID();  // under dm
  void dateiSenden(Ueb u, std::shared_ptr<rtc::DatenKanal> k);
  // "" (room), "gestoppt", "Kanal zu", or the reason why the channel stands.
  const char* warteAufPlatz(const Ueb& u, rtc::DatenKanal& k, std::uint64_t grenze);
  void dateiAusFehler(const Ueb& u, const std::string& grund, bool melden);
  // The transfer in the view; each change touches only the record it belongs to.
  void zeigeUebertragung(const uebertragung& u, bool frage, bool wartet);
  void loescheUebertragung(const uebertragung& u);
  void zeigeFortschritt(const uebertragung& u, std::int64_t fertig);
  void zeigeAngenommen(const uebertragung& u);
  void dateiZeile(int nr, const std::string& text);  // the saved-file line

  // Hardware report
  void hardwareFrage();
  void beantworteHardware(bool erlaubt);

  // Restart with administrator rights
  void admin();

  plattform::System& sys;
  const std::string version;
  const Zeiger zeige;
  const Schale schale;

  std::mutex zeigeMu;  // held while a view is taken and handed on; taken before mu
  std::mutex mu;
  Ansicht a;                                     // mu
  ziel::Ziel zielAdresse;                        // mu: the checked invitation target
  std::string link;                              // mu when written
  std::shared_ptr<vl::Client> client;            // mu: the invitation of the page shown (and its service)
  std::uint64_t links = 0;                       // mu: links given so far; only the newest one's check shows
  bool neustart = false;                         // mu: the restart with administrator rights is being asked
  vl::Anmeldung anm;                             // mu when written
  basis::Kontext ctx;  // parent of every service call and of the mailbox loop; cancelled once at the end
  // Closed when the session object goes: calls that outlive the session's end (the refusal's message)
  // are abandoned then, so the program's exit never waits for them.
  basis::StoppSignal abschied;
  std::shared_ptr<rtc::PeerVerbindung> pc;       // mu
  std::shared_ptr<rtc::DatenKanal> steuer;       // mu
  std::shared_ptr<rtc::DatenKanal> eingabe;      // mu
  std::shared_ptr<rtc::DatenKanal> bildKanal;    // mu
  std::shared_ptr<basis::StoppSignal> bildStopp;  // mu
  std::uint64_t bildWunsch = 0;                  // mu: counts the requests to (re)start the picture
  bool bildLaeuft = false;                       // mu: the task of `bildLauf` runs
  std::string schirm;                            // mu
  std::string stufe = "auto";                    // mu
  std::shared_ptr<bild::Kodierer> kodierer;      // mu: encoder of the most recent picture loop
  bool beendet = false;                          // mu; never reset
  std::shared_ptr<rtc::DatenKanal> dateiKanal;   // mu
  std::vector<std::shared_ptr<rtc::DatenKanal>> kanaele;  // mu: every channel of the current connection
  std::vector<std::string> dateien;              // mu: received files, numbered from 1
  std::uint64_t gezeigteUeb = 0;                 // mu: serial number of the transfer in the view
  basis::Wecker dateiLeer;  // the file channel's send buffer fell below its low mark

  std::mutex dm;  // guards the file-transfer fields
  std::shared_ptr<uebertragung> ueb;  // dm: the transfer in progress
  bool waehlt = false;                // dm: the file picker is open
  std::uint32_t naechsteDatei = 0;    // dm: last id of an own offer

  // Replies to the technician's requests: 20 at once, then 10 a second; a person asks far less often.
  AntwortDrossel antworten{10, 20};

  // Work handed over by the WebRTC stack's callbacks, one queue per kind so each keeps its order:
  // outgoing signalling, connection states, control messages, input messages.
  basis::Reihe signalReihe, zustandReihe, steuerReihe, eingabeReihe;
  std::atomic<bool> letzteIstFreigabe{false};  // the last item queued for input releases everything
  std::mutex eingabeMu;  // held while one input is checked and handed to the platform, or all is released
  // Frames of the file channel, written in arrival order; bounded in bytes by `eingangsstau` (a frame
  // that does not fit fails the transfer, it never corrupts a saved file).
  Eingangsstau eingangsstau;
  basis::Reihe dateiReihe{Eingangsstau::HoechstensRahmen};
  basis::Aufgaben aufgaben;  // the session's own tasks; joined when the session goes
};

}  // namespace tandril::sitzung
