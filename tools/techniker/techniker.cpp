/*
 * Plays the technician's side of a remote session: it offers a WebRTC connection, exchanges
 * signalling through the service's HTTP mailbox and talks to the customer over data channels. A
 * polling task and the callbacks of the stack turn what arrives into events in one growing record,
 * and the waiting methods search that record from an index the caller gives. Biete builds a
 * connection with its channels and must succeed before anything can be sent on a channel. Picture
 * messages pass through a queue of their own that counts and optionally decodes them, while file
 * frames are collected by file id for EmpfangeDatei. The record and the counters share one mutex,
 * and each connection has its own.
 */
#include "techniker/techniker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "basis/aufgaben.h"
#include "basis/reihe.h"
#include "code/code.h"
#include "vl/transport.h"

#ifdef TANDRIL_TECHNIKER_BILD
#include "bild/dekodierer.h"
#include "bild/png.h"
#endif

namespace tandril::techniker {

namespace {

// Longer than the service's hold time of a poll (25 s).
constexpr Dauer kPollGrenze = 40s;
// For ordinary requests. The poll needs its own transport, because this limit would cut it off
// before the service's hold time is over.
constexpr Dauer kAnfrageGrenze = 10s;
// The file sender keeps at most this much in the channel's buffer.
constexpr std::uint64_t kPufferHoch = 1024 * 1024;
// When the channel's buffer has drained to this mark, the channel wakes the file sender through
// dateiLeer.
constexpr std::uint64_t kPufferNiedrig = 256 * 1024;

// Gives the parsed body only for status 200 with valid JSON; everything else becomes an error
// text. A null `koerper` means a request without body and content type.
std::expected<Objekt, std::string> anfrage(vl::Transport& t, const basis::Kontext& ctx, const char* methode,
                                           const std::string& adresse, const Objekt* koerper) {
  std::vector<std::string> kopf = {"Accept: application/json"};
  if (koerper) kopf.push_back("Content-Type: application/json");
  auto a = t.Fuehre(ctx, methode, adresse, kopf, koerper ? basis::KodiereObjekt(*koerper) : std::string());
  if (!a) return std::unexpected(a.error().Text);
  // Parsed before the status check so that an error reply can add its own reason: status 409 with
  // {"error":"x"} gives: Status 409: "x".
  auto j = Objekt::parse(a->Koerper, nullptr, false);
  if (a->Status != 200) {
    std::string text = "Status " + std::to_string(a->Status);
    if (!j.is_discarded() && j.is_object() && j.contains("error")) text += ": " + j["error"].dump();
    return std::unexpected(text);
  }
  // An empty body ends here too, so the service has to answer even a plain POST with JSON.
  if (j.is_discarded()) return std::unexpected("Antwort ist kein JSON: " + a->Koerper.substr(0, 200));
  return j;
}

// "urls" may be one string or an array of strings. Entries that are not objects are skipped, and
// anything but an array gives an empty list.
std::vector<rtc::IceServer> iceAus(const Objekt& liste) {
  std::vector<rtc::IceServer> v;
  if (!liste.is_array()) return v;
  for (const auto& s : liste) {
    if (!s.is_object()) continue;
    rtc::IceServer e;
    if (auto u = s.find("urls"); u != s.end()) {
      if (u->is_string()) e.urls.push_back(u->get<std::string>());
      if (u->is_array())
        for (const auto& x : *u)
          if (x.is_string()) e.urls.push_back(x.get<std::string>());
    }
    e.benutzer = s.value("username", "");
    e.passwort = s.value("credential", "");
    v.push_back(std::move(e));
  }
  return v;
}

// File frames carry the id big-endian: 00 00 01 02 is 258. The caller must make sure that four
// bytes exist from `ab` on. The cast to an unsigned byte comes first, since a negative char would
// otherwise fill the higher bits with ones.
std::uint32_t be32(std::string_view d, std::size_t ab) {
  return (std::uint32_t(std::uint8_t(d[ab])) << 24) | (std::uint32_t(std::uint8_t(d[ab + 1])) << 16) |
         (std::uint32_t(std::uint8_t(d[ab + 2])) << 8) | std::uint32_t(std::uint8_t(d[ab + 3]));
}

// Picture messages carry their numbers little-endian, the reverse of the file frames. The same
// precondition on the length holds.
std::uint32_t le32(std::string_view d, std::size_t ab) {
  return std::uint32_t(std::uint8_t(d[ab])) | (std::uint32_t(std::uint8_t(d[ab + 1])) << 8) |
         (std::uint32_t(std::uint8_t(d[ab + 2])) << 16) | (std::uint32_t(std::uint8_t(d[ab + 3])) << 24);
}

// The result lies between 0 and 65535 and is never negative.
int le16(std::string_view d, std::size_t ab) {
  return int(std::uint8_t(d[ab])) | (int(std::uint8_t(d[ab + 1])) << 8);
}

// The id of a file message, when it has one that fits.
std::optional<std::uint32_t> idVon(const Objekt& n) {
  auto it = n.find("id");
  if (it == n.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  // Checked before narrowing: 4294967296 would otherwise turn into id 0 and match another file.
  if (v < 0 || v > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Gives 64 lowercase hex digits. EmpfangeDatei compares this text directly with the customer's
// "sha256", so upper case would not match.
std::string Sha256(std::string_view daten) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(daten.data(), daten.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  char p[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(p, sizeof p, "%02x", md[i]);
    hex += p;
  }
  return hex;
}

// Layout: one type byte, four bytes of id with the highest first, then the data. Type 0x11 with id
// 258 begins 11 00 00 01 02. The receiving callback in kanalRueckrufe takes frames apart by the
// same layout.
std::string DateiRahmen(std::uint32_t id, std::string_view daten, std::uint8_t typ) {
  std::string r;
  r.reserve(5 + daten.size());
  r += static_cast<char>(typ);
  for (int s = 24; s >= 0; s -= 8) r += static_cast<char>((id >> s) & 0xFF);
  r.append(daten);
  return r;
}

// Brings its own transport and context, so an invitation can be made before a Techniker exists.
std::expected<Objekt, std::string> NeueEinladung(const std::string& dienst, const Objekt& angaben) {
  vl::Transport t(kAnfrageGrenze);
  return anfrage(t, basis::Kontext(), "POST", dienst + "/api/techniker/einladungen", &angaben);
}

// One peer connection with its channels.
struct Leitung {
  // Guards the fields below. It is not held together with Innen::mu, and code that takes both must
  // keep them apart or fix an order.
  std::mutex mu;
  std::shared_ptr<rtc::PeerVerbindung> pc;
  std::map<std::string, std::shared_ptr<rtc::DatenKanal>> kanaele;
  // Empty until the connection has reached Connected.
  std::string code;
  // Candidates wait until the offer is on its way, so the customer never gets one before the offer.
  bool frei = false;
  // Filled only while `frei` is false; Biete passes the entries on in the order they came.
  std::vector<std::function<void()>> wartend;
};

struct Techniker::Innen {
  Optionen o;
  basis::Kontext ctx;
  vl::Transport senden{kAnfrageGrenze};
  vl::Transport holen{kPollGrenze};
  std::string mailbox;  // address of the technician's side of the mailbox
  basis::Uhr::time_point start = basis::Uhr::now();

  std::mutex mu;  // guards everything below up to the queues
  std::condition_variable cv;
  // Only ever appended to. Indexes handed out by Warte and Anzahl therefore stay valid, and
  // callers use them as read positions.
  std::vector<Objekt> ereignisse;
  std::shared_ptr<Leitung> leitung;
  BildStand bild;
  // This and the byte count below belong to the frame in progress: the start message resets them,
  // the end message publishes them.
  int laufendKacheln = 0;
  std::uint64_t laufendBytes = 0;
  bool bildPause = false;
  // Picture messages that arrived during a pause, in order of arrival.
  std::deque<std::string> bildGehalten;
  std::map<std::uint32_t, std::string> dateiDaten;
  std::map<std::uint32_t, std::vector<std::size_t>> dateiRahmen;

  basis::Wecker dateiLeer;

  // bildNachricht takes `mu` while it holds this one, so nothing may lock this mutex while holding
  // `mu`.
  std::mutex bildMu;  // the decoder, used by the picture queue and `SchreibePng`
#ifdef TANDRIL_TECHNIKER_BILD
  bild::Dekodierer dekodierer;
#endif

  basis::Aufgaben aufgaben;
  // Declared last: stopped first, since their work uses the members above.
  basis::Reihe signale{100000};  // mailbox messages to the customer, in order
  basis::Reihe arbeit;           // short work that may wait for the stack
  basis::Reihe bildReihe{10'000'000};

  // Locks `mu` itself, so it must not be called with `mu` held. The time is taken before the lock,
  // so two threads may append with slightly swapped "ms"; the index gives the order. This is also
  // the one place that wakes the waiting methods, so a change to guarded state is noticed promptly
  // only when an event follows it.
  void notiere(Objekt e) {
    e["ms"] = std::chrono::duration_cast<Dauer>(basis::Uhr::now() - start).count();
    {
      std::lock_guard l(mu);
      ereignisse.push_back(std::move(e));
    }
    cv.notify_all();
  }

  std::expected<Objekt, std::string> sendeSignal(const std::string& art, const Objekt& daten) {
    Objekt k{{"art", art}, {"daten", daten}};
    return anfrage(senden, ctx, "POST", mailbox, &k);
  }

  void holeSchleife();
  void signal(const std::string& art, const Objekt& daten);
  void kanalRueckrufe(const std::shared_ptr<Leitung>& l, const std::shared_ptr<rtc::DatenKanal>& k);
  void bildNachricht(const std::string& m);

  // Returns a shared owner, so the connection's data outlives a Schliesse on another thread.
  std::shared_ptr<Leitung> aktuell() {
    std::lock_guard l(mu);
    return leitung;
  }
  std::shared_ptr<rtc::DatenKanal> kanal(const std::string& label) {
    auto l = aktuell();
    if (!l) return nullptr;
    std::lock_guard g(l->mu);
    auto it = l->kanaele.find(label);
    return it == l->kanaele.end() ? nullptr : it->second;
  }

  // `bedingung` runs with `mu` held: it may read the guarded members but must not call anything
  // that locks `mu`, such as Anzahl or Bild. It is tested once before waiting, so a time of 0 just
  // looks.
  template <class P>
  bool warte(P bedingung, Dauer zeit) {
    std::unique_lock l(mu);
    return cv.wait_for(l, zeit, bedingung);
  }
};

// Polls the mailbox until the context is cancelled. `nach` is the highest "seq" seen: after
// messages 4 and 5 the next request asks with nach=5. A message without "seq" counts as 0 and
// leaves it unchanged.
void Techniker::Innen::holeSchleife() {
  std::int64_t nach = 0;
  std::string zustand;
  std::string letzterFehler;
  while (!ctx.Abgebrochen()) {
    auto r = anfrage(holen, ctx, "GET", mailbox + "?nach=" + std::to_string(nach), nullptr);
    // Tested before the error branch, so a request broken off by the destructor leaves no error
    // event.
    if (ctx.Abgebrochen()) return;
    if (!r) {
      // A lasting fault is recorded once, not at every retry. A successful poll clears the
      // remembered text, so the same fault is recorded again if it returns.
      if (r.error() != letzterFehler) notiere({{"art", "fehler"}, {"text", "Postfach: " + r.error()}});
      letzterFehler = r.error();
      // Keeps a service that fails at once from being asked in a tight loop.
      ctx.Warte(300ms);
      continue;
    }
    letzterFehler.clear();
    const Objekt& a = *r;
    if (auto it = a.find("nachrichten"); it != a.end() && it->is_array()) {
      for (const auto& n : *it) {
        if (!n.is_object()) continue;
        nach = std::max(nach, n.value("seq", std::int64_t{0}));
        signal(n.value("art", ""), n.contains("daten") ? n["daten"] : Objekt());
      }
    }
    std::string z = a.value("zustand", "");
    // Only changes are recorded. The text starts empty, so the first state the service names
    // counts as a change.
    if (z != zustand) {
      zustand = z;
      notiere({{"art", "dienst"}, {"zustand", z}});
    }
    // The service answers at once once the invitation has ended: do not spin.
    if (z == "BEENDET" || z == "ABGELEHNT" || z == "ABGELAUFEN") ctx.Warte(200ms);
  }
}

// Records the message first, even without a connection, so a wait can find it in any case. Only
// "answer" and "ice" act on the connection, and their data is left out of the event.
void Techniker::Innen::signal(const std::string& art, const Objekt& daten) {
  Objekt e{{"art", "signal"}, {"signal", art}};
  if (art != "answer" && art != "ice") e["daten"] = daten;
  notiere(e);
  auto l = aktuell();
  if (!l) return;
  std::shared_ptr<rtc::PeerVerbindung> pc;
  {
    std::lock_guard g(l->mu);
    pc = l->pc;
  }
  if (!pc) return;
  if (art == "answer") {
    if (!daten.is_object() || !daten.contains("sdp") || !daten["sdp"].is_string()) {
      notiere({{"art", "fehler"}, {"text", "Antwort ohne SDP"}});
      return;
    }
    if (auto r = pc->SetzeAntwort(daten["sdp"].get<std::string>()); !r)
      notiere({{"art", "fehler"}, {"text", "Antwort: " + r.error()}});
  } else if (art == "ice") {
    auto k = basis::AusObjekt<rtc::Kandidat>(daten);
    // An empty candidate string marks the end of the candidates and is not passed on. A candidate
    // the stack rejects leaves no event.
    if (k && !k->candidate.empty()) (void)pc->FuegeKandidatHinzu(*k);
  }
}

// Byte 0 tells the kind: 1 starts a frame, 2 is a tile, 3 ends the frame. A start of 9 bytes,
// tiles of 100 and 200 bytes and an end of 5 bytes are recorded as 2 tiles and 314 bytes. The
// counting relies on messages being handled in the order they arrived.
void Techniker::Innen::bildNachricht(const std::string& m) {
  if (m.empty()) return;
  const auto art = std::uint8_t(m[0]);
  // Filled under the lock but recorded after it, because notiere locks `mu` itself.
  std::optional<Objekt> fertig;
  {
    std::lock_guard l(mu);
    bild.nachrichten++;
    bild.bytes += m.size();
    // A message of the wrong length still counts in the totals but leaves the frame counters
    // alone.
    if (art == 1 && m.size() == 9) {
      laufendKacheln = 0;
      laufendBytes = m.size();
      bild.breite = le16(m, 5);
      bild.hoehe = le16(m, 7);
    } else if (art == 2 && m.size() >= 9) {
      laufendKacheln++;
      laufendBytes += m.size();
    } else if (art == 3 && m.size() == 5) {
      laufendBytes += m.size();
      bild.frames++;
      bild.kacheln += laufendKacheln;
      bild.nr = le32(m, 1);
      fertig = Objekt{{"art", "bild"},         {"nr", bild.nr},
                      {"breite", bild.breite}, {"hoehe", bild.hoehe},
                      {"kacheln", laufendKacheln}, {"bytes", laufendBytes}};
    }
  }
#ifdef TANDRIL_TECHNIKER_BILD
  if (o.bildDekodieren) {
    // Held during the call of beiBild too, so that callback must not call Bildinhalt or
    // SchreibePng, which would wait for the same mutex.
    std::lock_guard l(bildMu);
    auto r = dekodierer.Nimm(std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()));
    if (!r) notiere({{"art", "bild-fehler"}, {"text", r.error()}});
    if (r && *r && o.beiBild)
      o.beiBild({dekodierer.Nr(), dekodierer.Breite(), dekodierer.Hoehe(), dekodierer.Pixel()});
    std::lock_guard g(mu);
    bild.dekodiert = dekodierer.Breite() > 0;
  }
#endif
  if (art < 1 || art > 3) notiere({{"art", "bild-fehler"}, {"text", "unbekannte Art " + std::to_string(art)}});
  // Comes after decoding, so whoever waits for the "bild" event finds the frame already handled by
  // the decoder.
  if (fertig) notiere(std::move(*fertig));
}

// Serves both the channels opened here and those the customer opens. The channel enters the map
// only after its callbacks are set, and a second channel with the same label replaces the first
// one there.
void Techniker::Innen::kanalRueckrufe(const std::shared_ptr<Leitung>& l, const std::shared_ptr<rtc::DatenKanal>& k) {
  const std::string label = k->Label();
  if (label == "datei") k->SetzeSchwelle(kPufferNiedrig);
  rtc::DatenKanal::Rueckrufe r;
  r.offen = [this, label] { notiere({{"art", "kanal"}, {"label", label}, {"zustand", "offen"}}); };
  r.zu = [this, label] { notiere({{"art", "kanal"}, {"label", label}, {"zustand", "zu"}}); };
  r.wenigGepuffert = [this, label] {
    if (label == "datei") dateiLeer.Lege(true);
  };
  r.nachricht = [this, label](const rtc::Nachricht& n) {
    if (label == "bild" && n.binaer) {
      // The handler runs later on the picture queue, so it needs a copy of its own.
      std::string m(n.daten);
      // The pause flag is tested and the message stored or queued under one lock. PausiereBild
      // takes the same lock, so no new message can slip in ahead of the held ones.
      std::lock_guard g(mu);
      if (bildPause) bildGehalten.push_back(std::move(m));
      else bildReihe.Gib([this, m = std::move(m)] { bildNachricht(m); });
      return;
    }
    if (label == "datei" && n.binaer) {
      // The five header bytes are not counted: a frame of 1005 bytes is recorded with 1000. A
      // shorter message gives 0 and has no id.
      Objekt e{{"art", "datei-rahmen"}, {"bytes", n.daten.size() >= 5 ? n.daten.size() - 5 : 0}};
      if (n.daten.size() >= 5) {
        const std::uint32_t id = be32(n.daten, 1);
        e["id"] = id;
        // Only frames of type 0x11 are collected as file data; for others the type is recorded and
        // the content dropped.
        if (std::uint8_t(n.daten[0]) != 0x11) {
          e["typ"] = std::uint8_t(n.daten[0]);
        } else {
          // The data is stored before the event is recorded, so a waiter woken by the event
          // already sees the new bytes. The block releases the lock that notiere needs.
          std::lock_guard g(mu);
          dateiDaten[id].append(n.daten.substr(5));
          dateiRahmen[id].push_back(n.daten.size() - 5);
        }
      }
      notiere(std::move(e));
      return;
    }
    if (label == "steuer" && !n.binaer) {
      auto j = Objekt::parse(n.daten, nullptr, false);
      if (!j.is_discarded() && j.is_object()) return notiere({{"art", "steuer"}, {"nachricht", std::move(j)}});
    }
    // Takes whatever was not handled above, under the channel's label. Control text that is no
    // JSON object also lands here and gets "text" instead of "nachricht", which is why the waits
    // test for that key.
    Objekt e{{"art", label == "steuer" ? "steuer" : label}, {"binaer", n.binaer}, {"bytes", n.daten.size()}};
    if (!n.binaer) e["text"] = std::string(n.daten);
    notiere(std::move(e));
  };
  k->SetzeRueckrufe(std::move(r));
  std::lock_guard g(l->mu);
  l->kanaele[label] = k;
}

// Polling begins right away, so mailbox messages are recorded even before the first Biete. Options
// and address must be set before the start because the loop reads them.
Techniker::Techniker(Optionen o) : innen_(std::make_unique<Innen>()) {
  auto& i = *innen_;
  i.o = std::move(o);
  i.mailbox = i.o.dienst + "/api/techniker/einladungen/" + i.o.schluessel + "/signal";
  i.aufgaben.Starte([&i] { i.holeSchleife(); });
}

// The order matters. Cancelling first lets the poll loop end, closing the connection comes before
// the queues stop, and the last line waits for the loop, which still uses the members.
Techniker::~Techniker() {
  auto& i = *innen_;
  i.ctx.Abbrechen();
  Schliesse();
  i.signale.Stopp();
  i.arbeit.Stopp();
  i.bildReihe.Stopp();
  i.aufgaben.WarteAlle();
}

void Techniker::Schliesse() {
  auto& i = *innen_;
  std::shared_ptr<Leitung> l;
  {
    std::lock_guard g(i.mu);
    // Moving the pointer out under the lock makes a second call find nothing and return.
    l = std::move(i.leitung);
  }
  if (!l) return;
  std::shared_ptr<rtc::PeerVerbindung> pc;
  {
    std::lock_guard g(l->mu);
    pc = l->pc;
  }
  // Called with no lock held, because callbacks that closing brings about record events and need
  // `mu`.
  if (pc) pc->Schliesse();
}

// Replaces the current connection. Any failure up to the finished offer leaves no current
// connection at all, since the old one is already closed; a failure to post the offer leaves the
// new one in place.
std::expected<void, std::string> Techniker::Biete() {
  auto& i = *innen_;
  Schliesse();
  std::vector<rtc::IceServer> ice;
  // A given list is used as it is, even an empty one, and the service is then not asked.
  if (i.o.iceServer) {
    ice = *i.o.iceServer;
  } else {
    auto r = anfrage(i.senden, i.ctx, "GET", i.o.dienst + "/api/techniker/ice", nullptr);
    if (!r) return std::unexpected("ICE-Server: " + r.error());
    ice = iceAus(r->value("iceServers", Objekt::array()));
  }
  // The callbacks below hold this only weakly. It owns the connection, which owns the callbacks,
  // so a strong pointer would form a cycle that is never freed.
  auto l = std::make_shared<Leitung>();
  // Candidates and the end of gathering go out through the ordered queue once the offer is out.
  auto gib = [&i, w = std::weak_ptr<Leitung>(l)](std::function<void()> f) {
    auto l = w.lock();
    if (!l) return;
    // Test and queueing share one lock; otherwise a candidate could be added to `wartend` just
    // after Biete had emptied it.
    std::lock_guard g(l->mu);
    if (l->frei) i.signale.Gib(std::move(f));
    else l->wartend.push_back(std::move(f));
  };
  rtc::PeerVerbindung::Rueckrufe r;
  r.kandidat = [&i, gib](const rtc::Kandidat& k) {
    Objekt daten = basis::AlsObjekt(k);
    gib([&i, daten] {
      // A send that failed because of the shutdown is not worth an event.
      if (auto e = i.sendeSignal("ice", daten); !e && !i.ctx.Abgebrochen())
        i.notiere({{"art", "fehler"}, {"text", "ice: " + e.error()}});
    });
  };
  r.sammlungFertig = [&i, gib] { gib([&i] { (void)i.sendeSignal("ice-ende", Objekt::object()); }); };
  r.zustand = [&i, w = std::weak_ptr<Leitung>(l)](rtc::VerbindungsZustand z) {
    auto l = w.lock();
    if (!l) return;
    Objekt e{{"art", "zustand"}, {"zustand", rtc::Name(z)}};
    if (z == rtc::VerbindungsZustand::Connected) {
      std::lock_guard g(l->mu);
      // By the time of Connected both descriptions are set, so the code can be computed from the
      // two sides.
      if (l->pc) l->code = code::Sicherheitscode(code::AusSDP(l->pc->LokaleSdp()), code::AusSDP(l->pc->EntfernteSdp()));
      e["code"] = l->code;
    }
    i.notiere(std::move(e));
    if (z == rtc::VerbindungsZustand::Connected) {
      // The pair comes from the stack's statistics, which cannot be read inside a callback.
      i.arbeit.Gib([&i, w] {
        auto l = w.lock();
        if (!l) return;
        std::shared_ptr<rtc::PeerVerbindung> pc;
        {
          std::lock_guard g(l->mu);
          pc = l->pc;
        }
        if (!pc) return;
        if (auto p = pc->GewaehltesPaar()) i.notiere({{"art", "paar"}, {"lokal", p->lokal}, {"entfernt", p->entfernt}});
      });
    }
  };
  // Channels opened by the customer get the same callbacks as our own.
  r.kanal = [&i, w = std::weak_ptr<Leitung>(l)](std::shared_ptr<rtc::DatenKanal> k) {
    if (auto l = w.lock()) i.kanalRueckrufe(l, k);
  };
  rtc::Einstellungen e{.iceServer = ice, .loopbackErlaubt = i.o.loopbackErlaubt, .nurRelais = i.o.nurRelais};
  auto pc = rtc::PeerVerbindung::Erzeuge(e, std::move(r));
  if (!pc) return std::unexpected("Verbindung: " + pc.error());
  {
    std::lock_guard g(l->mu);
    l->pc = *pc;
  }
  // Channels come before the offer, because an offer made without any has no data section in its
  // SDP.
  for (const auto& label : i.o.kanaele) {
    auto k = (*pc)->ErzeugeKanal(label);
    if (!k) return std::unexpected("Kanal " + label + ": " + k.error());
    i.kanalRueckrufe(l, *k);
  }
  auto angebot = (*pc)->ErzeugeAngebot();
  if (!angebot) return std::unexpected("Angebot: " + angebot.error());
  {
    // Must happen before the offer is sent: the answer may arrive on the polling task at once, and
    // signal drops it when there is no current connection.
    std::lock_guard g(i.mu);
    i.leitung = l;
  }
  auto s = i.sendeSignal("offer", Objekt{{"type", "offer"}, {"sdp", *angebot}});
  // Setting `frei` and emptying the list under one lock keeps the order: a new candidate cannot
  // overtake the ones held back. This also happens when the offer could not be sent; the error is
  // reported afterwards.
  std::lock_guard g(l->mu);
  l->frei = true;
  for (auto& f : l->wartend) i.signale.Gib(std::move(f));
  l->wartend.clear();
  if (!s) return std::unexpected("offer: " + s.error());
  return {};
}

std::expected<void, std::string> Techniker::SendeNeu() {
  Schliesse();
  return SendeSignal("neu", Objekt::object());
}

std::expected<void, std::string> Techniker::SendeSignal(const std::string& art, const Objekt& daten) {
  auto r = innen_->sendeSignal(art, daten);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Changes only the service. The new state shows up as a "dienst" event once the poll loop sees it.
std::expected<void, std::string> Techniker::SetzeDienstZustand(const std::string& zustand) {
  auto& i = *innen_;
  Objekt k{{"zustand", zustand}};
  auto r = anfrage(i.senden, i.ctx, "POST",
                   i.o.dienst + "/api/techniker/einladungen/" + i.o.schluessel + "/zustand", &k);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Success means the channel was created. That it is open is reported later by a "kanal" event.
std::expected<void, std::string> Techniker::OeffneKanal(const std::string& label) {
  auto l = innen_->aktuell();
  if (!l) return std::unexpected("keine Verbindung");
  std::shared_ptr<rtc::PeerVerbindung> pc;
  {
    std::lock_guard g(l->mu);
    pc = l->pc;
  }
  auto k = pc->ErzeugeKanal(label);
  if (!k) return std::unexpected(k.error());
  innen_->kanalRueckrufe(l, *k);
  return {};
}

std::expected<void, std::string> Techniker::SendeText(const std::string& label, const std::string& text) {
  auto k = innen_->kanal(label);
  if (!k) return std::unexpected("kein Kanal " + label);
  return k->SendeText(text);
}

std::expected<void, std::string> Techniker::SendeBinaer(const std::string& label, const std::string& daten) {
  auto k = innen_->kanal(label);
  if (!k) return std::unexpected("kein Kanal " + label);
  return k->SendeBinaer(daten);
}

std::expected<void, std::string> Techniker::Steuer(const Objekt& n) {
  return SendeText("steuer", basis::KodiereObjekt(n));
}

std::expected<void, std::string> Techniker::Eingabe(const Objekt& n) {
  return SendeText("eingabe", basis::KodiereObjekt(n));
}

// A missing channel counts as empty, so the loop in SendeDatei does not hang on it; the send after
// it then reports the missing channel.
std::uint64_t Techniker::Gepuffert(const std::string& label) {
  auto k = innen_->kanal(label);
  return k ? k->GepufferteMenge() : 0;
}

rtc::DatenKanal::Lage Techniker::Sendelage(const std::string& label) {
  auto k = innen_->kanal(label);
  return k ? k->Sendelage() : rtc::DatenKanal::Lage{};
}

std::string Techniker::Code() {
  auto l = innen_->aktuell();
  if (!l) return {};
  std::lock_guard g(l->mu);
  return l->code;
}

rtc::VerbindungsZustand Techniker::Zustand() {
  auto l = innen_->aktuell();
  if (!l) return rtc::VerbindungsZustand::Closed;
  std::shared_ptr<rtc::PeerVerbindung> pc;
  {
    std::lock_guard g(l->mu);
    pc = l->pc;
  }
  return pc ? pc->Zustand() : rtc::VerbindungsZustand::Closed;
}

std::expected<rtc::KandidatenPaar, std::string> Techniker::Paar() {
  auto l = innen_->aktuell();
  if (!l) return std::unexpected("keine Verbindung");
  std::shared_ptr<rtc::PeerVerbindung> pc;
  {
    std::lock_guard g(l->mu);
    pc = l->pc;
  }
  return pc->GewaehltesPaar();
}

// Looks through the events already recorded from `ab` on before it waits, so one that came before
// the call is not missed. `pruefe` runs with the record locked and must not call back into this
// object.
std::optional<Techniker::Fund> Techniker::Warte(const std::function<bool(const Objekt&)>& pruefe, Dauer zeit,
                                                std::size_t ab) {
  auto& i = *innen_;
  std::optional<Fund> f;
  // Kept between wake-ups, so each event is tested once: with `ab` 4 and 7 events it tests 4 to 6
  // and goes on at 7 after the next one.
  std::size_t naechster = ab;
  i.warte(
      [&] {
        for (; naechster < i.ereignisse.size(); ++naechster) {
          if (pruefe(i.ereignisse[naechster])) {
            f = Fund{naechster, i.ereignisse[naechster]};
            return true;
          }
        }
        return false;
      },
      zeit);
  return f;
}

std::optional<Objekt> Techniker::WarteSteuer(const std::string& t, Dauer zeit, std::size_t ab) {
  auto f = Warte(
      [&](const Objekt& e) {
        return e.value("art", "") == "steuer" && e.contains("nachricht") && e["nachricht"].value("t", "") == t;
      },
      zeit, ab);
  if (!f) return std::nullopt;
  return f->ereignis["nachricht"];
}

// Searches the record, not the present state: a state that was reached and left again counts if
// its event is at `ab` or later.
bool Techniker::WarteZustand(rtc::VerbindungsZustand z, Dauer zeit, std::size_t ab) {
  return Warte([&](const Objekt& e) { return e.value("art", "") == "zustand" && e.value("zustand", "") == rtc::Name(z); },
               zeit, ab)
      .has_value();
}

std::vector<Objekt> Techniker::Ereignisse(std::size_t ab) {
  std::lock_guard l(innen_->mu);
  auto& v = innen_->ereignisse;
  // An `ab` beyond the end gives an empty list instead of an invalid range.
  return {v.begin() + std::min(ab, v.size()), v.end()};
}

void Techniker::Notiere(Objekt e) { innen_->notiere(std::move(e)); }

std::size_t Techniker::Anzahl() {
  std::lock_guard l(innen_->mu);
  return innen_->ereignisse.size();
}

// Returns at once if there is already something from `ab` on, otherwise after the first new event,
// or with an empty list when the time is over.
std::vector<Objekt> Techniker::Neue(std::size_t ab, Dauer zeit) {
  auto& i = *innen_;
  std::unique_lock l(i.mu);
  i.cv.wait_for(l, zeit, [&] { return i.ereignisse.size() > ab; });
  auto& v = i.ereignisse;
  return {v.begin() + std::min(ab, v.size()), v.end()};
}

BildStand Techniker::Bild() {
  std::lock_guard l(innen_->mu);
  return innen_->bild;
}

// Woken by the event that follows each completed frame. `pruefe` runs under the lock, so it must
// use its argument and not call Bild.
bool Techniker::WarteBild(const std::function<bool(const BildStand&)>& pruefe, Dauer zeit) {
  return innen_->warte([&] { return pruefe(innen_->bild); }, zeit);
}

void Techniker::PausiereBild(bool pause) {
  auto& i = *innen_;
  std::lock_guard l(i.mu);
  i.bildPause = pause;
  if (pause) return;
  // Held messages are queued under the same lock that clears the flag, so they stay ahead of those
  // that arrive next.
  for (auto& m : i.bildGehalten) i.bildReihe.Gib([&i, m = std::move(m)] { i.bildNachricht(m); });
  i.bildGehalten.clear();
}

std::expected<plattform::Bild, std::string> Techniker::Bildinhalt() {
#ifdef TANDRIL_TECHNIKER_BILD
  // Keeps the picture queue from decoding into the picture while it is fetched.
  std::lock_guard l(innen_->bildMu);
  if (innen_->dekodierer.Breite() <= 0) return std::unexpected("noch kein Bild");
  return innen_->dekodierer.Bild();
#else
  return std::unexpected("ohne Bild-Dekodierer gebaut");
#endif
}

std::expected<void, std::string> Techniker::SchreibePng(const std::string& pfad) {
  // Bildinhalt has released the decoder again before the file is written, so a slow disk does not
  // hold up decoding.
  auto b = Bildinhalt();
  if (!b) return std::unexpected(b.error());
#ifdef TANDRIL_TECHNIKER_BILD
  return bild::SchreibePng(*b, pfad);
#else
  (void)pfad;
  return std::unexpected("ohne Bild-Dekodierer gebaut");
#endif
}

// ---------- files ----------

namespace {

bool istDateiNachricht(const Objekt& e, std::initializer_list<const char*> arten, std::uint32_t id) {
  if (e.value("art", "") != "steuer" || !e.contains("nachricht")) return false;
  const auto& n = e["nachricht"];
  const std::string t = n.value("t", "");
  bool passt = false;
  for (auto a : arten) passt = passt || t == a;
  // A message without a valid id gives an empty optional, which equals no id, so it never matches.
  return passt && idVon(n) == id;
}

}  // namespace

// Offers a file, waits for the answer, sends the frames and the end message and then waits for the
// verdict. A refusal or an abort by the customer is a normal result; only a failed send or a
// missing answer is an error.
std::expected<DateiGesendet, std::string> Techniker::SendeDatei(const DateiSenden& d) {
  auto& i = *innen_;
  DateiGesendet r;
  // Taken before the offer goes out, so even an immediate answer lies behind this index.
  const std::size_t ab = Anzahl();
  Objekt angebot{{"t", "datei-angebot"},
                 {"id", d.id},
                 {"name", d.name},
                 {"groesse", d.groesse.value_or(static_cast<std::int64_t>(d.inhalt.size()))}};
  if (d.richtung) angebot["richtung"] = *d.richtung;
  if (auto s = Steuer(angebot); !s) return std::unexpected("Angebot: " + s.error());
  if (d.zurueckziehen) {
    // The offer is withdrawn after this pause whatever the customer may have answered, and no file
    // data is sent.
    i.ctx.Warte(d.zurueckziehenNach);
    if (auto s = Steuer({{"t", "datei-abbruch"}, {"id", d.id}}); !s) return std::unexpected(s.error());
    return r;
  }
  auto a = Warte([&](const Objekt& e) { return istDateiNachricht(e, {"datei-antwort", "datei-abbruch"}, d.id); },
                 d.zeit, ab);
  if (!a) return std::unexpected("keine Antwort auf das Angebot");
  const Objekt& n = a->ereignis["nachricht"];
  if (n.value("t", "") == "datei-abbruch") {
    r.abbruch = n;
    return r;
  }
  r.beantwortet = true;
  r.angenommen = n.value("ok", false);
  r.grund = n.value("grund", "");
  if (!r.angenommen) return r;

  // Cuts what is sent, never beyond the content. The hash below still covers the whole content.
  const std::size_t bytes = std::min(d.nurBytes.value_or(d.inhalt.size()), d.inhalt.size());
  // At least 1, because a frame size of 0 would divide by zero below.
  const std::size_t schritt = std::max<std::size_t>(1, d.rahmen);
  // Rounded up: 2500 bytes in frames of 1000 make 3 frames, the last with 500. Empty content makes
  // none.
  const std::size_t anzahl = (bytes + schritt - 1) / schritt;
  // Index of the frame before which the end message goes out. With 3 frames, 0 gives 3, after all
  // of them; 1 gives 2, before the last; 5 is capped and gives 0, before the first. Negative
  // values count as 0.
  const std::size_t endeBei = anzahl - std::min<std::size_t>(anzahl, std::max(0, d.endeVorLetzten));
  const std::string sha = Sha256(d.falscherHash ? d.inhalt + "x" : d.inhalt);
  auto ende = [&]() -> std::expected<void, std::string> {
    if (d.ohneEnde) return {};
    return Steuer({{"t", "datei-ende"}, {"id", d.id}, {"sha256", sha}});
  };
  for (std::size_t k = 0; k < anzahl; ++k) {
    if (k == endeBei)
      if (auto s = ende(); !s) return std::unexpected(s.error());
    while (Gepuffert("datei") > kPufferHoch && !i.ctx.Abgebrochen()) i.dateiLeer.Nimm(i.ctx, 50ms);
    // The wait above tests only the high mark, so one frame may lift the buffer past it. Its 50 ms
    // limit makes it look again even without a wake-up.
    const std::size_t von = k * schritt;
    auto s = SendeBinaer("datei", DateiRahmen(d.id, std::string_view(d.inhalt).substr(von, std::min(schritt, bytes - von))));
    if (!s) return std::unexpected("Rahmen: " + s.error());
    r.rahmen++;
    r.gesendet += std::min(schritt, bytes - von);
  }
  // The loop never reaches this index, so the end message is sent here. This also covers an empty
  // file, where both are 0.
  if (endeBei == anzahl)
    if (auto s = ende(); !s) return std::unexpected(s.error());
  if (!d.aufFertigWarten) return r;
  // Searches from before the offer, so an abort that came in while frames were going out is found.
  // If the time runs out, neither result is set, and that is not an error.
  auto f = Warte([&](const Objekt& e) { return istDateiNachricht(e, {"datei-fertig", "datei-abbruch"}, d.id); },
                 d.zeit, ab);
  if (f) {
    const Objekt& m = f->ereignis["nachricht"];
    if (m.value("t", "") == "datei-fertig") r.fertig = m;
    else r.abbruch = m;
  }
  return r;
}

// Takes the first offer recorded from `ab` on, answers it, waits for the end message and then for
// the bytes, and reports whether the hash fits. With `antworten` off it returns after the offer,
// and with `annehmen` off after the refusal.
std::expected<DateiEmpfangenErgebnis, std::string> Techniker::EmpfangeDatei(const DateiEmpfangen& d, std::size_t ab) {
  auto& i = *innen_;
  DateiEmpfangenErgebnis r;
  auto a = Warte(
      [](const Objekt& e) {
        return e.value("art", "") == "steuer" && e.contains("nachricht") &&
               e["nachricht"].value("t", "") == "datei-angebot";
      },
      d.zeit, ab);
  if (!a) return std::unexpected("kein Angebot des Kunden");
  r.angebot = a->ereignis["nachricht"];
  auto id = idVon(r.angebot);
  if (!id) return std::unexpected("Angebot ohne gültige id");
  if (!d.antworten) return r;
  Objekt antwort{{"t", "datei-antwort"}, {"id", *id}, {"ok", d.annehmen}};
  if (!d.grund.empty()) antwort["grund"] = d.grund;
  if (auto s = Steuer(antwort); !s) return std::unexpected("Antwort: " + s.error());
  if (!d.annehmen) return r;

  // Starts at the offer and not at the present end, since an abort may have been recorded before
  // our answer went out.
  auto e = Warte([&](const Objekt& x) { return istDateiNachricht(x, {"datei-ende", "datei-abbruch"}, *id); }, d.zeit,
                 a->index);
  // Copies what has been collected for this id; an id without frames gives empty data. The lock is
  // needed because the channel callback appends to the same maps.
  auto nimmDaten = [&] {
    std::lock_guard l(i.mu);
    r.daten = i.dateiDaten[*id];
    r.rahmen = i.dateiRahmen[*id];
  };
  if (!e) {
    nimmDaten();
    return std::unexpected("kein Ende der Datei");
  }
  if (e->ereignis["nachricht"].value("t", "") == "datei-abbruch") {
    r.abbruch = e->ereignis["nachricht"];
    nimmDaten();
    return r;
  }
  r.ende = e->ereignis["nachricht"];
  // The end message travels on "steuer" and may overtake the last frames on "datei".
  const auto groesse = r.angebot.value("groesse", std::int64_t{0});
  // If the bytes do not all come in time, the code goes on with what is there, and the checks
  // below then show the gap.
  i.warte([&] { return static_cast<std::int64_t>(i.dateiDaten[*id].size()) >= groesse; }, d.zeit);
  nimmDaten();
  // A missing "sha256" reads as empty text and never equals a 64-digit hash.
  r.hashStimmt = Sha256(r.daten) == r.ende->value("sha256", "");
  if (d.fertigSenden) {
    // Without a fixed verdict both hash and size must fit: 12 bytes with the right hash are still
    // refused when 10 were announced. A given `fertigOk` overrides this either way.
    const bool ok = d.fertigOk.value_or(r.hashStimmt && static_cast<std::int64_t>(r.daten.size()) == groesse);
    Objekt fertig{{"t", "datei-fertig"}, {"id", *id}, {"ok", ok}};
    if (!ok) fertig["grund"] = d.fertigGrund.empty() ? "Die Prüfsumme stimmt nicht." : d.fertigGrund;
    if (auto s = Steuer(fertig); !s) return std::unexpected("Fertig: " + s.error());
  }
  return r;
}

}  // namespace tandril::techniker
