// A WebRTC peer connection as the session and the technician tool see it: answer (or make) an offer,
// trickle candidates, follow the connection state, accept or open data channels. The WebRTC stack stays
// hidden behind this type; all connections share one process-wide stack (created on first use, shut
// down at exit).
//
// Threads: the operations may be called from any thread that is not one of the stack's own; those that
// wait for the stack (`BeantworteAngebot`, `ErzeugeAngebot`, `SetzeAntwort`, `GewaehltesPaar`) return
// an error when called inside a callback. `FuegeKandidatHinzu`, `LokaleSdp`, `EntfernteSdp`, `Zustand`,
// `ErzeugeKanal` and `Schliesse` work inside callbacks too.
// Callbacks arrive on the stack's network thread (which is also its signalling thread), one at a time,
// and must return quickly: while one runs, no packet of any connection is read or sent. No network
// calls, no waiting for the user or for another callback. Hand longer work to a task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basis/json.h"
#include "rtc/kanal.h"

namespace tandril::rtc {

struct IceServer {
  std::vector<std::string> urls;  // "stun:…", "turn:…?transport=udp"
  std::string benutzer;
  std::string passwort;
};

struct Einstellungen {
  std::vector<IceServer> iceServer;
  // Candidates on the loopback interface (service on the own computer, tests). Otherwise the stack's
  // default holds, which leaves loopback out.
  bool loopbackErlaubt = false;
  // Only relay candidates (tests of the relayed path).
  bool nurRelais = false;
};

// An ICE candidate in the form of RTCIceCandidateInit.
struct Kandidat {
  std::string candidate;  // "candidate:…" line
  std::string sdpMid;
  int sdpMLineIndex = 0;
  std::string usernameFragment;
  bool operator==(const Kandidat&) const = default;
};

// Named like RTCPeerConnectionState.
enum class VerbindungsZustand { New, Connecting, Connected, Disconnected, Failed, Closed };
const char* Name(VerbindungsZustand z);  // "new", "connecting", "connected", "disconnected", "failed", "closed"

// Types of the selected candidate pair: "host", "srflx", "prflx" or "relay".
struct KandidatenPaar {
  std::string lokal;
  std::string entfernt;
};

class PeerVerbindung {
 public:
  struct Rueckrufe {
    std::function<void(const Kandidat&)> kandidat;  // a local candidate to send to the other side
    std::function<void()> sammlungFertig;           // no more local candidates
    std::function<void(VerbindungsZustand)> zustand;           // the connection state changed
    // A data channel opened by the other side. Nothing of it is lost until its callbacks are set.
    std::function<void(std::shared_ptr<DatenKanal>)> kanal;
  };

  // A new connection. ICE: disconnected after 8 s without answers, failed after 25 s, keep-alive
  // checks every 2 s on a connected pair; everything else as the stack has it.
  static std::expected<std::shared_ptr<PeerVerbindung>, std::string> Erzeuge(const Einstellungen& e,
                                                                             Rueckrufe r);

  // Answering side: sets the offer, makes the answer and sets it; returns the answer's SDP.
  std::expected<std::string, std::string> BeantworteAngebot(const std::string& angebotSdp);
  // Offering side: makes and sets an offer (open the channels first); returns its SDP.
  std::expected<std::string, std::string> ErzeugeAngebot();
  // Offering side: sets the other side's answer.
  std::expected<void, std::string> SetzeAntwort(const std::string& antwortSdp);

  // A candidate of the other side. Kept back until the remote description is set, then applied in order.
  // Errors of the stack while applying are not reported; a candidate that cannot be read is.
  std::expected<void, std::string> FuegeKandidatHinzu(const Kandidat& k);

  // A reliable, ordered channel opened from this side.
  std::expected<std::shared_ptr<DatenKanal>, std::string> ErzeugeKanal(const std::string& label);

  // SDP text of the descriptions; empty when not set.
  std::string LokaleSdp() const;
  std::string EntfernteSdp() const;

  VerbindungsZustand Zustand() const;

  // The candidate pair in use, from the stack's statistics.
  std::expected<KandidatenPaar, std::string> GewaehltesPaar() const;

  // Closes the connection and its channels. No callback of the connection follows once it returns
  // (inside a callback: once that callback has returned); the channels report `zu`.
  void Schliesse();

  ~PeerVerbindung();  // closes
  PeerVerbindung(const PeerVerbindung&) = delete;
  PeerVerbindung& operator=(const PeerVerbindung&) = delete;

  struct Innen;
  explicit PeerVerbindung(std::shared_ptr<Innen> innen);

 private:
  std::shared_ptr<Innen> innen_;
};

}  // namespace tandril::rtc

template <>
struct tandril::basis::Felder<tandril::rtc::Kandidat> {
  using K = tandril::rtc::Kandidat;
  static constexpr auto liste =
      std::tuple{feld("candidate", &K::candidate), feld("sdpMid", &K::sdpMid),
                 feld("sdpMLineIndex", &K::sdpMLineIndex),
                 feld("usernameFragment", &K::usernameFragment, Leer::Weglassen)};
};
