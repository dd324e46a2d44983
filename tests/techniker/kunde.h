// A stand-in for the customer's side, for testing the technician on its own: it registers at the
// development service as the agent, answers offers with the WebRTC layer, trickles its candidates, and
// plays the customer's part of the file protocol (accept, collect, check the digest, answer). Everything
// it receives is recorded.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basis/json.h"
#include "basis/kontext.h"
#include "basis/reihe.h"
#include "code/code.h"
#include "rtc/verbindung.h"
#include "techniker/techniker.h"
#include "vl/dienst_prozess.h"
#include "vl/transport.h"

namespace tandril::test {

using namespace std::chrono_literals;

// Three kinds of thread meet here. `horcher_` polls the service and handles signals, the WebRTC
// callbacks record data and state, and `reihe_` runs service posts and control messages. What they
// record is guarded by `mu_`, and `cv_` wakes the waiting test.
class Kunde {
 public:
  // If registration fails, `agent_` stays empty, no thread starts and Angemeldet() returns false.
  // The key has to be stored before consent is posted, because post() adds the Authorization
  // header only when it has one. The thread starts last, so it finds `agent_` already set.
  Kunde(const std::string& basis, const std::string& schluessel) : basis_(basis) {
    auto a = post(basis + "/api/public/tandril/" + schluessel + "/anmelden", {{"programm", {{"version", "1.0.0"}}}});
    if (!a) return;
    agent_ = a->value("agentSchluessel", "");
    ice_ = (*a)["iceServers"];
    post(basis + "/api/public/tandril/agent/einwilligung", {{"erlaubt", true}, {"steuern", true}});
    horcher_ = std::thread([this] { horche(); });
  }
  // The order matters: cancelling ends the polling loop, and after the join no new offer can
  // replace `pc_`. The connection closes before the queue stops, because its callbacks put work on
  // that queue.
  ~Kunde() {
    ctx_.Abbrechen();
    if (horcher_.joinable()) horcher_.join();
    if (pc_) pc_->Schliesse();
    reihe_.Stopp();
  }
  bool Angemeldet() const { return !agent_.empty(); }

  // Answer of file offers from the technician: accept, or refuse with this reason.
  bool annehmen = true;
  // Sent as "grund" only when `annehmen` is false. Set both before the offer arrives, since the
  // queue reads them without taking `mu_`.
  std::string ablehnGrund = "Der Kunde hat die Datei abgelehnt.";

  // The predicate runs with `mu_` held, so it may read the recorded fields directly but must not
  // call Code(), Daten() or other methods that lock. It is checked before waiting, so something
  // that has already happened returns at once; a timeout returns false.
  template <class P>
  bool Warte(P p, std::chrono::milliseconds zeit = 20s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, zeit, p);
  }
  bool WarteVerbunden() {
    return Warte([&] { return verbunden_; });
  }
  bool WarteKanal(const std::string& label) {
    return Warte([&] { return kanaele_.contains(label); });
  }
  // The first control message with this `t` (that satisfies `pruefe`).
  std::optional<basis::Objekt> WarteSteuer(const std::string& t,
                                           std::function<bool(const basis::Objekt&)> pruefe = nullptr,
                                           std::chrono::milliseconds zeit = 20s) {
    std::optional<basis::Objekt> f;
    Warte(
        [&] {
          // Messages are only ever appended, so one that came before the call counts too, and a
          // repeated call with the same arguments finds the same message again.
          for (auto& n : steuer_)
            if (n.value("t", "") == t && (!pruefe || pruefe(n))) {
              f = n;
              return true;
            }
          return false;
        },
        zeit);
    return f;
  }
  std::string Code() {
    std::lock_guard l(mu_);
    return code_;
  }
  bool WarteSignal(const std::string& art) {
    return Warte([&] { return std::find(signale_.begin(), signale_.end(), art) != signale_.end(); });
  }
  std::vector<std::string> Signale() {
    std::lock_guard l(mu_);
    return signale_;
  }
  // Payload sizes of the file frames since the latest offer, in order of arrival and without the 5
  // header bytes.
  std::vector<std::size_t> Rahmen() {
    std::lock_guard l(mu_);
    return rahmen_;
  }
  std::string Daten() {
    std::lock_guard l(mu_);
    return daten_;
  }
  // The channel pointer is copied under the lock and used after it is released. The copy keeps the
  // channel alive, and a callback that needs `mu_` is not blocked by the sending. An unknown label
  // or a failed send gives false.
  bool Sende(const std::string& label, const std::string& daten, bool binaer) {
    std::shared_ptr<rtc::DatenKanal> k;
    {
      std::lock_guard l(mu_);
      if (!kanaele_.contains(label)) return false;
      k = kanaele_[label];
    }
    return (binaer ? k->SendeBinaer(daten) : k->SendeText(daten)).has_value();
  }
  bool Steuer(const basis::Objekt& n) { return Sende("steuer", basis::KodiereObjekt(n), false); }

 private:
  // Returns nullopt when the request fails or the status is not 200. A 200 answer that is not JSON
  // comes back as a discarded value instead.
  std::optional<basis::Objekt> post(const std::string& adresse, const basis::Objekt& k) {
    std::vector<std::string> kopf = {"Content-Type: application/json"};
    if (!agent_.empty()) kopf.push_back("Authorization: Bearer " + agent_);
    auto a = http_.Fuehre(ctx_, "POST", adresse, kopf, basis::KodiereObjekt(k));
    if (!a || a->Status != 200) return std::nullopt;
    return basis::Objekt::parse(a->Koerper, nullptr, false);
  }

  // Each request passes the highest `seq` seen so far: after messages 4 and 7 it asks with nach=7.
  // A failed request pauses for 200 ms, so an unreachable service does not cause a busy loop.
  void horche() {
    std::int64_t nach = 0;
    while (!ctx_.Abgebrochen()) {
      auto a = http_.Fuehre(ctx_, "GET", basis_ + "/api/public/tandril/agent/signal?nach=" + std::to_string(nach),
                            {"Authorization: Bearer " + agent_}, "");
      if (!a || a->Status != 200) {
        ctx_.Warte(200ms);
        continue;
      }
      const auto antwort = basis::Objekt::parse(a->Koerper, nullptr, false);
      if (!antwort.is_object() || !antwort.contains("nachrichten")) continue;
      for (const auto& n : antwort["nachrichten"]) {
        nach = std::max(nach, n.value("seq", std::int64_t{0}));
        signal(n.value("art", ""), n.value("daten", basis::Objekt()));
      }
    }
  }

  // Runs on the polling thread. The kind of signal is recorded before it is acted on, so
  // WarteSignal() also sees signals that have no effect here. Candidates that arrive before the
  // first offer are dropped, and a further offer closes the old connection and builds a new one.
  void signal(const std::string& art, const basis::Objekt& daten) {
    {
      std::lock_guard l(mu_);
      signale_.push_back(art);
    }
    cv_.notify_all();
    if (art == "ice" && pc_) {
      if (auto k = basis::AusObjekt<rtc::Kandidat>(daten); k && !k->candidate.empty()) (void)pc_->FuegeKandidatHinzu(*k);
    }
    if (art != "offer") return;
    if (pc_) pc_->Schliesse();
    rtc::PeerVerbindung::Rueckrufe r;
    r.kandidat = [this](const rtc::Kandidat& k) {
      // The candidate is converted to an object of its own before the callback returns, and the
      // HTTP post waits its turn on the queue instead of holding up the WebRTC thread.
      reihe_.Gib([this, d = basis::AlsObjekt(k)] { post(basis_ + "/api/public/tandril/agent/signal", {{"art", "ice"}, {"daten", d}}); });
    };
    r.zustand = [this](rtc::VerbindungsZustand z) {
      if (z != rtc::VerbindungsZustand::Connected) return;
      {
        std::lock_guard l(mu_);
        // The code is stored under the same lock as `verbunden_`, so a test that has passed
        // WarteVerbunden() finds it filled. `verbunden_` is not reset when the connection is lost
        // or replaced.
        code_ = code::Sicherheitscode(code::AusSDP(pc_->LokaleSdp()), code::AusSDP(pc_->EntfernteSdp()));
        verbunden_ = true;
      }
      cv_.notify_all();
    };
    r.kanal = [this](std::shared_ptr<rtc::DatenKanal> k) { nimm(std::move(k)); };
    std::vector<rtc::IceServer> ice;
    auto pc = rtc::PeerVerbindung::Erzeuge({.iceServer = ice, .loopbackErlaubt = true}, std::move(r));
    if (!pc) return;
    // `pc_` must be set before the offer is answered, because the state callback reads both
    // descriptions through it.
    pc_ = *pc;
    auto antwort = pc_->BeantworteAngebot(daten.value("sdp", ""));
    if (!antwort) return;
    post(basis_ + "/api/public/tandril/agent/signal", {{"art", "answer"}, {"daten", {{"type", "answer"}, {"sdp", *antwort}}}});
  }

  // The callbacks are installed before the channel enters `kanaele_`, so once WarteKanal()
  // succeeds, incoming messages are already being recorded. A later channel with the same label
  // replaces the earlier one.
  void nimm(std::shared_ptr<rtc::DatenKanal> k) {
    const std::string label = k->Label();
    rtc::DatenKanal::Rueckrufe r;
    r.offen = [this, label] {
      if (label == "steuer") Steuer({{"t", "hallo"}, {"version", "1.0.0"}});
    };
    r.nachricht = [this, label](const rtc::Nachricht& n) {
      if (label == "steuer") return reihe_.Gib([this, t = std::string(n.daten)] { steuer(t); }), void();
      // A frame has 5 header bytes, which are cut off: 1005 bytes add 1000 to `daten_`. Shorter
      // messages are ignored. The completeness check goes to the queue, where it takes turns with
      // the control messages.
      if (label == "datei" && n.daten.size() >= 5) {
        {
          std::lock_guard l(mu_);
          daten_.append(n.daten.substr(5));
          rahmen_.push_back(n.daten.size() - 5);
        }
        cv_.notify_all();
        reihe_.Gib([this] { pruefeFertig(); });
      }
    };
    k->SetzeRueckrufe(std::move(r));
    {
      std::lock_guard l(mu_);
      kanaele_[label] = std::move(k);
    }
    cv_.notify_all();
  }

  // Runs on the queue: the customer's part of the file protocol.
  void steuer(const std::string& text) {
    auto n = basis::Objekt::parse(text, nullptr, false);
    if (n.is_discarded()) return;
    {
      std::lock_guard l(mu_);
      steuer_.push_back(n);
    }
    cv_.notify_all();
    const std::string t = n.value("t", "");
    if (t == "datei-angebot") {
      {
        // The state of the previous file is cleared before the answer goes out, so data sent in
        // response to the acceptance is not wiped.
        std::lock_guard l(mu_);
        angebot_ = n;
        ende_.reset();
        daten_.clear();
        rahmen_.clear();
      }
      basis::Objekt a{{"t", "datei-antwort"}, {"id", n["id"]}, {"ok", annehmen}};
      if (!annehmen) a["grund"] = ablehnGrund;
      Steuer(a);
    } else if (t == "datei-ende") {
      {
        std::lock_guard l(mu_);
        ende_ = n;
      }
      pruefeFertig();
    }
  }
  // Called after each file frame and after "datei-ende", because the two channels have no common
  // order and either may finish last. With 150,000 of 200,000 bytes it returns and waits for more;
  // an empty file is complete as soon as the end message arrives.
  void pruefeFertig() {
    basis::Objekt antwort;
    {
      std::lock_guard l(mu_);
      if (!ende_ || daten_.size() < angebot_.value("groesse", std::size_t{0})) return;
      const bool ok = techniker::Sha256(daten_) == ende_->value("sha256", "");
      antwort = {{"t", "datei-fertig"}, {"id", ende_->value("id", 0)}, {"ok", ok}};
      if (ok) antwort["name"] = angebot_.value("name", "");
      else antwort["grund"] = "Die Prüfsumme stimmt nicht.";
      // Clearing the end message limits the file to one answer, even if further checks are still
      // queued.
      ende_.reset();
    }
    // Sent after the lock is released, since Sende() takes `mu_` itself and a std::mutex cannot be
    // locked twice by one thread.
    Steuer(antwort);
  }

  std::string basis_, agent_;
  basis::Objekt ice_;
  basis::Kontext ctx_;
  vl::Transport http_{40s};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> signale_;
  std::vector<basis::Objekt> steuer_;
  std::map<std::string, std::shared_ptr<rtc::DatenKanal>> kanaele_;
  std::string code_, daten_;
  std::vector<std::size_t> rahmen_;
  basis::Objekt angebot_;
  std::optional<basis::Objekt> ende_;
  bool verbunden_ = false;
  std::shared_ptr<rtc::PeerVerbindung> pc_;  // used by the mailbox task; callbacks only read it
  std::thread horcher_;
  basis::Reihe reihe_;  // service posts and control work, off the stack's thread
};

// The service, an invitation and the stand-in customer registered for it.
struct MitKunde {
  MitKunde() : schluessel(dienst.NeueEinladung()["schluessel"]) {
    kunde = std::make_unique<Kunde>(dienst.Basis(), schluessel);
  }
  bool Bereit() const { return kunde->Angemeldet(); }
  techniker::Optionen Optionen() const { return {.dienst = dienst.Basis(), .schluessel = schluessel}; }

  // The member order is needed: the service must run before the invitation is requested, and
  // `kunde`, declared last, is destroyed first, while the service still exists.
  testhilfe::DienstProzess dienst;
  std::string schluessel;
  std::unique_ptr<Kunde> kunde;
};

}  // namespace tandril::test
