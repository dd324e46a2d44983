// The client of the service's agent API: invitation check, registration, consent, the signalling
// mailbox, events, the hardware report and the end of a session. It owns the whole wire protocol
// between the program and the service; the texts of its errors are shown to the customer as they are.
//
// Thread rules: one Client is used from several tasks at once (mailbox poll, candidate sending, events,
// the end); every operation may run concurrently with every other.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/json.h"
#include "basis/kontext.h"
#include "tandril/version.h"
#include "ziel/ziel.h"

namespace tandril::vl {

// The reply to the invitation check.
struct Stand {
  std::string Werkstatt, Techniker, Zweck, Bis;
  std::string Zustand;  // "WARTET" or empty: usable; anything else: already used
};

// The program's identity, sent at registration.
struct Programm {
  std::string Version, System, SystemVersion, Architektur;
};

struct SitzungsDaten {
  std::string Werkstatt, Techniker, Bis;
};

struct IceServer {
  std::vector<std::string> Urls;
  std::string Username, Credential;
};

// The reply to registration.
struct Anmeldung {
  std::string AgentSchluessel;
  SitzungsDaten Sitzung;
  std::vector<IceServer> IceServers;
};

struct Nachricht {
  std::int64_t Seq = 0;
  std::string Art;
  basis::RohJson Daten;  // decoded by the receiver according to `Art`
};

// The reply to a mailbox poll.
struct Postfach {
  std::string Zustand;
  std::vector<Nachricht> Nachrichten;  // oldest first
};

// An error of an operation. `Status` is the HTTP status when the service refused the request (300 or
// more), 0 for every other error (no reply, undecodable reply, missing agent key).
struct Fehler {
  int Status = 0;
  std::string Text;     // the message, complete (for the customer)
  std::string Ursache;  // the underlying error of a failed transport, also contained in `Text`
};

// True exactly for a refusal with status 401, 403, 404, 409 or 410.
bool Endgueltig(const Fehler& f);

template <class T>
using Ergebnis = std::expected<T, Fehler>;
using Erfolg = Ergebnis<void>;

class Transport;

class Client {
 public:
  // `version` is the program version; the user agent reads "Velkor-Tandril/" + version.
  explicit Client(ziel::Ziel ziel, std::string version = TANDRIL_VERSION_TEXT);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ziel::Ziel& Ziel() const { return ziel_; }
  const std::string& Kennung() const { return kennung_; }
  // The agent key, empty until `MeldeAn` succeeded.
  std::string Agent() const;

  Ergebnis<vl::Stand> Stand(const basis::Kontext& ctx);
  // Stores the agent key on success; every later agent call carries it.
  Ergebnis<Anmeldung> MeldeAn(const basis::Kontext& ctx, const Programm& programm);
  Erfolg Einwilligung(const basis::Kontext& ctx, bool erlaubt, bool steuern);
  // Long poll of the mailbox for messages after `nach`.
  Ergebnis<Postfach> Hole(const basis::Kontext& ctx, std::int64_t nach);
  Erfolg Sende(const basis::Kontext& ctx, const std::string& art, const basis::RohJson& daten);
  // `details` null: the key is left out.
  Erfolg Ereignis(const basis::Kontext& ctx, const std::string& art, const basis::Objekt& details = nullptr);
  // Succeeds without sending anything while the client holds no agent key.
  Erfolg Beende(const basis::Kontext& ctx, const std::string& grund);
  // Stores the hardware report at the service.
  Erfolg Hardware(const basis::Kontext& ctx, const basis::Objekt& bericht);

 private:
  // The one request routine: `koerper` empty means no body; `antwort` null means the reply is ignored.
  Erfolg anfrage(const basis::Kontext& ctx, Transport& http, const char* methode, const std::string& adresse,
                 const std::string& koerper, std::string* antwort);
  template <class T>
  Ergebnis<T> hole(const basis::Kontext& ctx, Transport& http, const char* methode, const std::string& adresse,
                   const std::string& koerper);
  std::string agentAdresse(const char* name) const;

  ziel::Ziel ziel_;
  std::string kennung_;
  std::unique_ptr<Transport> http_;      // ordinary calls
  std::unique_ptr<Transport> langPoll_;  // the mailbox poll only
  mutable std::mutex mu_;                // guards agent_
  std::string agent_;
};

}  // namespace tandril::vl

template <>
struct tandril::basis::Felder<tandril::vl::Stand> {
  using T = tandril::vl::Stand;
  static constexpr auto liste = std::tuple{feld("werkstatt", &T::Werkstatt), feld("techniker", &T::Techniker),
                                           feld("zweck", &T::Zweck), feld("bis", &T::Bis),
                                           feld("zustand", &T::Zustand)};
};
template <>
struct tandril::basis::Felder<tandril::vl::Programm> {
  using T = tandril::vl::Programm;
  static constexpr auto liste = std::tuple{feld("version", &T::Version), feld("system", &T::System),
                                           feld("systemVersion", &T::SystemVersion),
                                           feld("architektur", &T::Architektur)};
};
template <>
struct tandril::basis::Felder<tandril::vl::SitzungsDaten> {
  using T = tandril::vl::SitzungsDaten;
  static constexpr auto liste =
      std::tuple{feld("werkstatt", &T::Werkstatt), feld("techniker", &T::Techniker), feld("bis", &T::Bis)};
};
template <>
struct tandril::basis::Felder<tandril::vl::IceServer> {
  using T = tandril::vl::IceServer;
  static constexpr auto liste =
      std::tuple{feld("urls", &T::Urls), feld("username", &T::Username, Leer::Weglassen),
                 feld("credential", &T::Credential, Leer::Weglassen)};
};
template <>
struct tandril::basis::Felder<tandril::vl::Anmeldung> {
  using T = tandril::vl::Anmeldung;
  static constexpr auto liste = std::tuple{feld("agentSchluessel", &T::AgentSchluessel),
                                           feld("sitzung", &T::Sitzung), feld("iceServers", &T::IceServers)};
};
template <>
struct tandril::basis::Felder<tandril::vl::Nachricht> {
  using T = tandril::vl::Nachricht;
  static constexpr auto liste =
      std::tuple{feld("seq", &T::Seq), feld("art", &T::Art), feld("daten", &T::Daten)};
};
template <>
struct tandril::basis::Felder<tandril::vl::Postfach> {
  using T = tandril::vl::Postfach;
  static constexpr auto liste = std::tuple{feld("zustand", &T::Zustand), feld("nachrichten", &T::Nachrichten)};
};
