// The WebRTC layer over libwebrtc (Debian's tg_owt snapshot). All libwebrtc types stay in this file.
//
// Threads: libwebrtc runs its peer connections on two threads of one process-wide factory. The network
// thread is also the signalling thread: a message sent on a channel then reaches the transport in the
// same call, where a separate signalling thread would add a hand-over between threads per message (the
// largest cost of streaming after the JPEG work). Every observer callback arrives on that thread; the
// state that callbacks and callers share (held-back candidates, channel callbacks, the buffered-amount
// flag) is touched only there, so it needs no lock: callers hop onto that thread with a blocking call.
#include "rtc/verbindung.h"

#include <atomic>
#include <map>
#include <mutex>

#include "api/data_channel_interface.h"
#include "api/jsep.h"
#include "api/make_ref_counted.h"
#include "api/peer_connection_interface.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/units/time_delta.h"
#include "basis/kontext.h"
#include "media/sctp/dcsctp_transport.h"
#include "net/dcsctp/public/dcsctp_socket_factory.h"
#include "pc/sctp_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"

namespace tandril::rtc {

namespace {

// How long a caller waits for the stack to finish one step (description, answer, statistics).
constexpr basis::Dauer kWarteZeit = std::chrono::seconds(15);

// ICE time-outs of a connection (milliseconds). libwebrtc calls a pair unwritable (state "disconnected")
// when it got no answer for `ice_unwritable_timeout`, and inactive when it got none for
// `ice_inactive_timeout`; with no active pair left the state is "failed". A connected, stable pair is
// checked every `stable_writable_connection_ping_interval_ms`.
constexpr int kGetrenntNachMs = 8000;
constexpr int kGescheitertNachMs = 25000;
constexpr int kLebenszeichenMs = 2000;

// ---------- SCTP with a short send queue ----------

// The SCTP socket takes up to 2,000,000 bytes of messages into a queue of its own before a data channel
// counts anything as buffered, and a channel's buffered amount is all a sender can see of what waits.
// With that queue a picture stream on a slow link had seconds of old frames ahead of every new one that
// no threshold could see. A short queue keeps what waits visible; the transport still has the whole
// congestion window in flight, so throughput stays.
constexpr std::size_t kSctpWarteschlange = 128 * 1024;
constexpr std::size_t kSctpWenigGepuffert = 64 * 1024;  // the channels refill their messages below this

// The SCTP socket of one connection, for reading what it holds per stream: a data channel's messages wait
// first in the channel and then here, and a sender that sees only the channel's part misses the rest.
// The transport owns the socket and the factory that made it (the socket goes first); both live and die
// on the network thread, the only thread that reads this.
struct SctpSicht {
  dcsctp::DcSctpSocketInterface* socket = nullptr;  // while the transport lives
};

class KurzeWarteschlange final : public dcsctp::DcSctpSocketFactory {
 public:
  explicit KurzeWarteschlange(std::shared_ptr<SctpSicht> sicht) : sicht_(std::move(sicht)) {}
  ~KurzeWarteschlange() override { sicht_->socket = nullptr; }

  std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(absl::string_view name,
                                                        dcsctp::DcSctpSocketCallbacks& rueckrufe,
                                                        std::unique_ptr<dcsctp::PacketObserver> beobachter,
                                                        const dcsctp::DcSctpOptions& optionen) override {
    dcsctp::DcSctpOptions o = optionen;
    o.max_send_buffer_size = kSctpWarteschlange;
    o.total_buffered_amount_low_threshold = kSctpWenigGepuffert;
    auto socket = dcsctp::DcSctpSocketFactory::Create(name, rueckrufe, std::move(beobachter), o);
    sicht_->socket = socket.get();
    return socket;
  }

 private:
  std::shared_ptr<SctpSicht> sicht_;
};

class SctpFabrik final : public webrtc::SctpTransportFactoryInterface {
 public:
  explicit SctpFabrik(::rtc::Thread* netz) : netz_(netz) {}
  std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(
      ::rtc::PacketTransportInternal* transport) override {
    auto sicht = std::make_shared<SctpSicht>();
    auto t = std::make_unique<webrtc::DcSctpTransport>(netz_, transport, webrtc::Clock::GetRealTimeClock(),
                                                       std::make_unique<KurzeWarteschlange>(sicht));
    std::erase_if(sichten_, [](const auto& e) { return e.second.expired(); });
    sichten_.insert_or_assign(t.get(), sicht);
    return t;
  }

  // Network thread: the socket view of a transport this factory made.
  std::shared_ptr<SctpSicht> Sicht(const cricket::SctpTransportInternal* t) const {
    auto i = sichten_.find(t);
    return i == sichten_.end() ? nullptr : i->second.lock();
  }

 private:
  ::rtc::Thread* netz_;
  std::map<const cricket::SctpTransportInternal*, std::weak_ptr<SctpSicht>> sichten_;  // network thread
};

// ---------- the process-wide stack ----------

class Stapel {
 public:
  Stapel() {
    ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);  // the program's log carries only its own events
    ::rtc::InitializeSSL();
    netz_ = ::rtc::Thread::CreateWithSocketServer();
    arbeit_ = ::rtc::Thread::Create();
    netz_->SetName("rtc-netz", nullptr);
    arbeit_->SetName("rtc-arbeit", nullptr);
    netz_->Start();
    arbeit_->Start();
    webrtc::PeerConnectionFactoryDependencies d;
    d.network_thread = netz_.get();
    d.worker_thread = arbeit_.get();
    d.signaling_thread = netz_.get();
    d.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
    auto sctp = std::make_unique<SctpFabrik>(netz_.get());
    sctp_ = sctp.get();
    d.sctp_factory = std::move(sctp);
    // Data channels only: no media engine, no codecs, no audio device.
    fabrik_ = webrtc::CreateModularPeerConnectionFactory(std::move(d));
  }

  ~Stapel() {
    fabrik_ = nullptr;
    if (EigenerThread()) {
      // The last connection went away on one of the stack's threads after the process's own
      // reference was dropped: a thread cannot stop itself, so the threads are left to the process's end.
      netz_.release();
      arbeit_.release();
      return;
    }
    arbeit_->Stop();
    netz_->Stop();
    ::rtc::CleanupSSL();
  }

  ::rtc::Thread* Signal() const { return netz_.get(); }
  bool EigenerThread() const { return netz_->IsCurrent() || arbeit_->IsCurrent(); }
  bool Bereit() const { return fabrik_ != nullptr; }

  // Runs `f` on the signalling thread and waits for it (at once when already there).
  template <class F>
  void AufSignal(F&& f) const {
    if (Signal()->IsCurrent()) f();
    else Signal()->BlockingCall(std::forward<F>(f));
  }

  // Network thread: the SCTP socket of a connection; nothing before its transport exists.
  std::shared_ptr<SctpSicht> Sicht(const webrtc::PeerConnectionInterface& pc) const {
    auto t = pc.GetSctpTransport();
    if (!t) return nullptr;
    return sctp_->Sicht(static_cast<const webrtc::SctpTransport*>(t.get())->internal());
  }

  webrtc::RTCErrorOr<::rtc::scoped_refptr<webrtc::PeerConnectionInterface>> Erzeuge(
      const webrtc::PeerConnectionInterface::RTCConfiguration& c, webrtc::PeerConnectionObserver* beobachter,
      bool loopback) {
    // The network mask is an option of the factory that each new connection copies: set and create together.
    std::lock_guard l(mu_);
    webrtc::PeerConnectionFactoryInterface::Options o;
    o.network_ignore_mask = loopback ? 0 : ::rtc::kDefaultNetworkIgnoreMask;
    fabrik_->SetOptions(o);
    return fabrik_->CreatePeerConnectionOrError(c, webrtc::PeerConnectionDependencies(beobachter));
  }

 private:
  std::unique_ptr<::rtc::Thread> netz_, arbeit_;
  SctpFabrik* sctp_ = nullptr;  // owned by the factory
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> fabrik_;
  std::mutex mu_;
};

// The process keeps the stack from its first use until exit; connections hold it too, so one that is
// still open at exit keeps it running until it is gone.
struct StapelHalter {
  std::mutex mu;
  std::shared_ptr<Stapel> stapel;
};

StapelHalter& halter() {
  static StapelHalter h;
  return h;
}

std::shared_ptr<Stapel> holeStapel() {
  auto& h = halter();
  std::lock_guard l(h.mu);
  if (!h.stapel) h.stapel = std::make_shared<Stapel>();
  return h.stapel;
}

// ---------- small observers that hand one result to a waiting caller ----------

using Beschreibung = std::unique_ptr<webrtc::SessionDescriptionInterface>;
using Fertig = std::expected<void, std::string>;

template <class T>
using Platz = std::shared_ptr<basis::EinPlatz<T>>;

template <class T>
std::expected<T, std::string> warte(const Platz<std::expected<T, std::string>>& p, const char* schritt) {
  auto r = p->Nimm(basis::Kontext(), kWarteZeit);
  if (!r) return std::unexpected(std::string(schritt) + ": keine Antwort des WebRTC-Stapels");
  return std::move(*r);
}

class BeschreibungErzeugt : public webrtc::CreateSessionDescriptionObserver {
 public:
  explicit BeschreibungErzeugt(Platz<std::expected<Beschreibung, std::string>> p) : p_(std::move(p)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* d) override { p_->Lege(Beschreibung(d)); }
  void OnFailure(webrtc::RTCError e) override { p_->Lege(std::unexpected(std::string(e.message()))); }

 private:
  Platz<std::expected<Beschreibung, std::string>> p_;
};

Fertig alsFertig(const webrtc::RTCError& e) {
  if (e.ok()) return {};
  return std::unexpected(std::string(e.message()));
}

class EntferntGesetzt : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  explicit EntferntGesetzt(Platz<Fertig> p) : p_(std::move(p)) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError e) override { p_->Lege(alsFertig(e)); }

 private:
  Platz<Fertig> p_;
};

class LokalGesetzt : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  explicit LokalGesetzt(Platz<Fertig> p) : p_(std::move(p)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError e) override { p_->Lege(alsFertig(e)); }

 private:
  Platz<Fertig> p_;
};

using GewaehltesPaarErgebnis = std::expected<KandidatenPaar, std::string>;

// Reads the report inside the stack's callback: the report is shared with the stack's cache and is freed on the
// stack's threads, so it is never touched after the callback returns.
GewaehltesPaarErgebnis gewaehltesPaarAus(const webrtc::RTCStatsReport& r) {
  // Reading a member that is not defined aborts inside the stack: every member is checked first.
  for (const auto* t : r.GetStatsOfType<webrtc::RTCTransportStats>()) {
    if (!t->selected_candidate_pair_id.is_defined()) continue;
    const auto* paar = r.GetAs<webrtc::RTCIceCandidatePairStats>(*t->selected_candidate_pair_id);
    if (!paar || !paar->local_candidate_id.is_defined() || !paar->remote_candidate_id.is_defined()) continue;
    const auto* l = r.GetAs<webrtc::RTCLocalIceCandidateStats>(*paar->local_candidate_id);
    const auto* e = r.GetAs<webrtc::RTCRemoteIceCandidateStats>(*paar->remote_candidate_id);
    if (!l || !e || !l->candidate_type.is_defined() || !e->candidate_type.is_defined()) continue;
    return KandidatenPaar{*l->candidate_type, *e->candidate_type};
  }
  return std::unexpected("Kein Kandidatenpaar gewählt");
}

class StatistikDa : public webrtc::RTCStatsCollectorCallback {
 public:
  // `offen` counts the connection's requests that are not answered yet; this one is among them.
  StatistikDa(Platz<GewaehltesPaarErgebnis> p, std::shared_ptr<std::atomic<int>> offen)
      : p_(std::move(p)), offen_(std::move(offen)) {}
  void OnStatsDelivered(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>& b) override {
    p_->Lege(b ? gewaehltesPaarAus(*b) : std::unexpected("Statistik: leerer Bericht des WebRTC-Stapels"));
    --*offen_;
  }

 private:
  Platz<GewaehltesPaarErgebnis> p_;
  std::shared_ptr<std::atomic<int>> offen_;
};

VerbindungsZustand alsZustand(webrtc::PeerConnectionInterface::PeerConnectionState s) {
  using S = webrtc::PeerConnectionInterface::PeerConnectionState;
  switch (s) {
    case S::kNew: return VerbindungsZustand::New;
    case S::kConnecting: return VerbindungsZustand::Connecting;
    case S::kConnected: return VerbindungsZustand::Connected;
    case S::kDisconnected: return VerbindungsZustand::Disconnected;
    case S::kFailed: return VerbindungsZustand::Failed;
    case S::kClosed: return VerbindungsZustand::Closed;
  }
  return VerbindungsZustand::Closed;
}

KanalZustand alsKanalZustand(webrtc::DataChannelInterface::DataState s) {
  switch (s) {
    case webrtc::DataChannelInterface::kConnecting: return KanalZustand::Connecting;
    case webrtc::DataChannelInterface::kOpen: return KanalZustand::Open;
    case webrtc::DataChannelInterface::kClosing: return KanalZustand::Closing;
    case webrtc::DataChannelInterface::kClosed: return KanalZustand::Closed;
  }
  return KanalZustand::Closed;
}

}  // namespace

const char* Name(VerbindungsZustand z) {
  switch (z) {
    case VerbindungsZustand::New: return "new";
    case VerbindungsZustand::Connecting: return "connecting";
    case VerbindungsZustand::Connected: return "connected";
    case VerbindungsZustand::Disconnected: return "disconnected";
    case VerbindungsZustand::Failed: return "failed";
    case VerbindungsZustand::Closed: return "closed";
  }
  return "closed";
}

const char* Name(KanalZustand z) {
  switch (z) {
    case KanalZustand::Connecting: return "connecting";
    case KanalZustand::Open: return "open";
    case KanalZustand::Closing: return "closing";
    case KanalZustand::Closed: return "closed";
  }
  return "closed";
}

// ---------- data channel ----------

struct DatenKanal::Innen : webrtc::DataChannelObserver, std::enable_shared_from_this<DatenKanal::Innen> {
  // `sicht` finds the connection's SCTP socket once it exists (network thread).
  Innen(std::shared_ptr<Stapel> s, ::rtc::scoped_refptr<webrtc::DataChannelInterface> k,
        std::function<std::shared_ptr<SctpSicht>()> sicht)
      : stapel(std::move(s)), dc(std::move(k)), label(dc->label()), sucheSicht(std::move(sicht)) {}

  std::shared_ptr<Stapel> stapel;
  ::rtc::scoped_refptr<webrtc::DataChannelInterface> dc;
  const std::string label;
  const std::function<std::shared_ptr<SctpSicht>()> sucheSicht;
  std::shared_ptr<SctpSicht> sicht;  // signalling thread only

  // Signalling thread: what of this channel waits in the SCTP socket, and the socket's round trip.
  Lage lage() {
    Lage l{dc->buffered_amount(), std::nullopt, 0};
    if (!sicht && sucheSicht) sicht = sucheSicht();
    if (!sicht || !sicht->socket) return l;
    if (const int id = dc->id(); id >= 0)
      l.wartend += sicht->socket->buffered_amount(dcsctp::StreamID(static_cast<std::uint16_t>(id)));
    if (auto m = sicht->socket->GetMetrics()) {
      if (m->srtt_ms > 0) l.rundlauf = std::chrono::milliseconds(m->srtt_ms);
      l.unbestaetigt = m->unack_data_count;
    }
    return l;
  }

  // Signalling thread only. The callbacks are swapped as a whole so that a callback may replace them.
  std::shared_ptr<const Rueckrufe> rr;
  bool angemeldet = false;
  bool offenGemeldet = false;
  bool zuGemeldet = false;
  std::uint64_t schwelle = 0;
  bool ueber = false;  // the buffered amount was above the threshold since the last signal

  void meldeOffen() {
    if (offenGemeldet || zuGemeldet) return;
    offenGemeldet = true;
    if (auto r = rr; r && r->offen) r->offen();
  }
  void meldeZu() {
    if (zuGemeldet) return;
    zuGemeldet = true;
    if (auto r = rr; r && r->zu) r->zu();
  }
  void pruefeMenge() {
    if (dc->buffered_amount() > schwelle) {
      ueber = true;
    } else if (ueber) {
      ueber = false;
      if (auto r = rr; r && r->wenigGepuffert) r->wenigGepuffert();
    }
  }

  // A callback may drop the last handle of the channel: keep this object alive until it returns.
  void OnStateChange() override {
    auto halt = shared_from_this();
    auto s = dc->state();
    if (s == webrtc::DataChannelInterface::kOpen) meldeOffen();
    else if (s == webrtc::DataChannelInterface::kClosed) meldeZu();
  }
  void OnMessage(const webrtc::DataBuffer& b) override {
    auto halt = shared_from_this();
    if (auto r = rr; r && r->nachricht)
      r->nachricht(Nachricht{std::string_view(reinterpret_cast<const char*>(b.data.cdata()), b.size()), b.binary});
  }
  // Fires for every message handed to the transport, not only when the buffer drains.
  void OnBufferedAmountChange(std::uint64_t) override {
    auto halt = shared_from_this();
    pruefeMenge();
  }

  // Sends the messages in order with one hop onto the stack's thread; the copies into the stack's
  // buffers are made before it, on the caller's thread.
  std::expected<void, std::string> sende(std::span<const std::string_view> nachrichten, bool binaer) {
    std::vector<webrtc::DataBuffer> puffer;
    puffer.reserve(nachrichten.size());
    for (auto d : nachrichten) {
      if (d.size() > kGroessteNachricht)
        return std::unexpected("Nachricht mit " + std::to_string(d.size()) + " Bytes ist größer als " +
                               std::to_string(kGroessteNachricht) + " Bytes");
      puffer.emplace_back(::rtc::CopyOnWriteBuffer(d.data(), d.size()), binaer);
    }
    std::expected<void, std::string> e;
    stapel->AufSignal([&] {
      for (const auto& b : puffer) {
        if (dc->state() != webrtc::DataChannelInterface::kOpen) {
          e = std::unexpected("Kanal \"" + label + "\" ist nicht offen");
        } else if (!dc->Send(b)) {
          e = std::unexpected("Kanal \"" + label + "\" nimmt die Nachricht nicht an");
        }
        if (!e) return;
      }
      if (dc->buffered_amount() > schwelle) ueber = true;
    });
    return e;
  }
};

DatenKanal::DatenKanal(std::shared_ptr<Innen> innen) : innen_(std::move(innen)) {}

DatenKanal::~DatenKanal() {
  auto& i = *innen_;
  i.stapel->AufSignal([&] {
    if (i.angemeldet) i.dc->UnregisterObserver();
  });
}

void DatenKanal::SetzeRueckrufe(Rueckrufe r) {
  auto& i = *innen_;
  auto rr = std::make_shared<const Rueckrufe>(std::move(r));
  i.stapel->AufSignal([&] {
    i.rr = std::move(rr);
    if (i.angemeldet) return;
    i.angemeldet = true;
    // Until now the stack held back incoming messages; the open state may have passed unseen.
    auto halt = i.shared_from_this();
    if (i.dc->state() == webrtc::DataChannelInterface::kOpen) i.meldeOffen();
    i.dc->RegisterObserver(&i);
    if (i.dc->state() == webrtc::DataChannelInterface::kClosed) i.meldeZu();
  });
}

const std::string& DatenKanal::Label() const { return innen_->label; }

KanalZustand DatenKanal::Zustand() const { return alsKanalZustand(innen_->dc->state()); }

std::expected<void, std::string> DatenKanal::SendeText(std::string_view text) { return innen_->sende({&text, 1}, false); }

std::expected<void, std::string> DatenKanal::SendeBinaer(std::string_view daten) {
  return innen_->sende({&daten, 1}, true);
}

std::expected<void, std::string> DatenKanal::SendeBinaer(std::span<const std::string_view> nachrichten) {
  return innen_->sende(nachrichten, true);
}

std::uint64_t DatenKanal::GepufferteMenge() const { return innen_->dc->buffered_amount(); }

DatenKanal::Lage DatenKanal::Sendelage() const {
  auto& i = *innen_;
  Lage l;
  i.stapel->AufSignal([&] { l = i.lage(); });
  return l;
}

void DatenKanal::SetzeSchwelle(std::uint64_t bytes) {
  auto& i = *innen_;
  i.stapel->AufSignal([&] {
    i.schwelle = bytes;
    i.ueber = i.dc->buffered_amount() > bytes;
  });
}

void DatenKanal::Schliesse() { innen_->dc->Close(); }

// ---------- peer connection ----------

struct PeerVerbindung::Innen : webrtc::PeerConnectionObserver, std::enable_shared_from_this<PeerVerbindung::Innen> {
  Innen(std::shared_ptr<Stapel> s, Rueckrufe r) : stapel(std::move(s)), rr(std::move(r)) {}
  ~Innen() override {
    if (pc) pc->Close();
  }

  std::shared_ptr<Stapel> stapel;
  const Rueckrufe rr;
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;  // set once, right after creation
  std::atomic<bool> zu{false};                                // no more callbacks
  // Statistics requests not answered yet (see `schliesseHinten`).
  std::shared_ptr<std::atomic<int>> statistik = std::make_shared<std::atomic<int>>(0);

  // Signalling thread only: remote candidates wait here until the remote description is set.
  bool entferntGesetzt = false;
  std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> zurueck;
  // Signalling thread only: the connection keeps its channels, and so their callbacks, until it is
  // closed, whether or not anybody else holds them (like a browser keeps an open channel).
  std::vector<std::shared_ptr<DatenKanal>> kanaele;

  // A channel of this connection; it finds the connection's SCTP socket once there is one.
  std::shared_ptr<DatenKanal> kanal(::rtc::scoped_refptr<webrtc::DataChannelInterface> k) {
    auto sicht = [verbindung = weak_from_this()]() -> std::shared_ptr<SctpSicht> {
      auto v = verbindung.lock();
      return v && v->pc ? v->stapel->Sicht(*v->pc) : nullptr;
    };
    return std::make_shared<DatenKanal>(std::make_shared<DatenKanal::Innen>(stapel, std::move(k), std::move(sicht)));
  }

  void behalte(std::shared_ptr<DatenKanal> k) {
    std::erase_if(kanaele, [](const auto& alt) { return alt->Zustand() == KanalZustand::Closed; });
    kanaele.push_back(std::move(k));
  }
  // Signalling thread: closes the connection and lets go of its channels, which have reported their end.
  // Closing waits on this thread for the network part of an open statistics request, and with signalling
  // and network on one thread that part waits in this thread's queue: the close would wait for ever. So the
  // close goes to the back of the queue as long as a request is open (for a few seconds at most: a request
  // the stack never answers must not keep the connection open). `fertig` (if any) learns the end.
  static void schliesseHinten(std::shared_ptr<Innen> halt, Platz<bool> fertig,
                              basis::Uhr::time_point bis = basis::Uhr::now() + kWarteZeit) {
    if (*halt->statistik > 0 && basis::Uhr::now() < bis) {
      auto* signal = halt->stapel->Signal();
      signal->PostDelayedTask(
          [halt = std::move(halt), fertig = std::move(fertig), bis] { schliesseHinten(halt, fertig, bis); },
          webrtc::TimeDelta::Millis(1));
      return;
    }
    halt->pc->Close();
    auto weg = std::move(halt->kanaele);
    halt->kanaele.clear();
    if (fertig) fertig->Lege(true);
  }

  void wendeAn(std::unique_ptr<webrtc::IceCandidateInterface> k) {
    // A candidate the stack refuses (another ICE generation, a network it ignores) changes nothing.
    pc->AddIceCandidate(std::move(k), [](webrtc::RTCError) {});
  }

  std::expected<void, std::string> setzeEntfernt(webrtc::SdpType typ, const std::string& sdp, const char* was) {
    webrtc::SdpParseError fehler;
    auto d = webrtc::CreateSessionDescription(typ, sdp, &fehler);
    if (!d) return std::unexpected(std::string(was) + " unlesbar: " + fehler.description);
    auto p = std::make_shared<basis::EinPlatz<Fertig>>();
    pc->SetRemoteDescription(std::move(d), ::rtc::make_ref_counted<EntferntGesetzt>(p));
    auto r = warte<void>(p, was);
    if (!r) return r;
    stapel->AufSignal([&] {
      entferntGesetzt = true;
      auto liste = std::move(zurueck);
      zurueck.clear();
      for (auto& k : liste) wendeAn(std::move(k));
    });
    return {};
  }

  std::expected<std::string, std::string> setzeEigene(bool angebot) {
    auto p = std::make_shared<basis::EinPlatz<std::expected<Beschreibung, std::string>>>();
    auto beob = ::rtc::make_ref_counted<BeschreibungErzeugt>(p);
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions o;
    if (angebot) pc->CreateOffer(beob.get(), o);
    else pc->CreateAnswer(beob.get(), o);
    auto d = warte<Beschreibung>(p, angebot ? "Angebot" : "Antwort");
    if (!d) return std::unexpected(d.error());
    auto q = std::make_shared<basis::EinPlatz<Fertig>>();
    pc->SetLocalDescription(std::move(*d), ::rtc::make_ref_counted<LokalGesetzt>(q));
    if (auto r = warte<void>(q, "Lokale Beschreibung"); !r) return std::unexpected(r.error());
    return sdp(true);
  }

  std::string sdp(bool lokal) const {
    std::string s;
    stapel->AufSignal([&] {
      const auto* d = lokal ? pc->local_description() : pc->remote_description();
      if (d) d->ToString(&s);
    });
    return s;
  }

  std::expected<void, std::string> ausserhalb(const char* was) const {
    if (stapel->EigenerThread())
      return std::unexpected(std::string(was) + ": nicht auf einem Thread des WebRTC-Stapels aufrufbar");
    return {};
  }

  // ---- PeerConnectionObserver (signalling thread) ----
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> k) override {
    if (zu) return;
    auto kanal = this->kanal(std::move(k));
    behalte(kanal);
    if (rr.kanal) rr.kanal(std::move(kanal));
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState s) override {
    if (s == webrtc::PeerConnectionInterface::kIceGatheringComplete && !zu && rr.sammlungFertig)
      rr.sammlungFertig();
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    if (zu || !rr.kandidat) return;
    Kandidat k;
    c->ToString(&k.candidate);
    k.sdpMid = c->sdp_mid();
    k.sdpMLineIndex = c->sdp_mline_index();
    k.usernameFragment = c->candidate().username();
    rr.kandidat(k);
  }
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState s) override {
    if (!zu && rr.zustand) rr.zustand(alsZustand(s));
  }
};

PeerVerbindung::PeerVerbindung(std::shared_ptr<Innen> innen) : innen_(std::move(innen)) {}

PeerVerbindung::~PeerVerbindung() { Schliesse(); }

std::expected<std::shared_ptr<PeerVerbindung>, std::string> PeerVerbindung::Erzeuge(const Einstellungen& e,
                                                                                    Rueckrufe r) {
  auto stapel = holeStapel();
  if (!stapel->Bereit()) return std::unexpected("WebRTC-Stapel nicht verfügbar");
  webrtc::PeerConnectionInterface::RTCConfiguration c;
  c.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  for (const auto& s : e.iceServer) {
    webrtc::PeerConnectionInterface::IceServer is;
    is.urls = s.urls;
    is.username = s.benutzer;
    is.password = s.passwort;
    c.servers.push_back(std::move(is));
  }
  if (e.nurRelais) c.type = webrtc::PeerConnectionInterface::kRelay;
  c.ice_unwritable_timeout = kGetrenntNachMs;
  c.ice_inactive_timeout = kGescheitertNachMs;
  c.stable_writable_connection_ping_interval_ms = kLebenszeichenMs;

  auto innen = std::make_shared<Innen>(stapel, std::move(r));
  auto pc = stapel->Erzeuge(c, innen.get(), e.loopbackErlaubt);
  if (!pc.ok()) return std::unexpected(std::string("Verbindung nicht erzeugt: ") + pc.error().message());
  innen->pc = pc.MoveValue();
  return std::make_shared<PeerVerbindung>(std::move(innen));
}

std::expected<std::string, std::string> PeerVerbindung::BeantworteAngebot(const std::string& angebotSdp) {
  if (auto a = innen_->ausserhalb("BeantworteAngebot"); !a) return std::unexpected(a.error());
  if (auto r = innen_->setzeEntfernt(webrtc::SdpType::kOffer, angebotSdp, "Angebot"); !r)
    return std::unexpected(r.error());
  return innen_->setzeEigene(false);
}

std::expected<std::string, std::string> PeerVerbindung::ErzeugeAngebot() {
  if (auto a = innen_->ausserhalb("ErzeugeAngebot"); !a) return std::unexpected(a.error());
  return innen_->setzeEigene(true);
}

std::expected<void, std::string> PeerVerbindung::SetzeAntwort(const std::string& antwortSdp) {
  if (auto a = innen_->ausserhalb("SetzeAntwort"); !a) return a;
  return innen_->setzeEntfernt(webrtc::SdpType::kAnswer, antwortSdp, "Antwort");
}

std::expected<void, std::string> PeerVerbindung::FuegeKandidatHinzu(const Kandidat& k) {
  webrtc::SdpParseError fehler;
  std::unique_ptr<webrtc::IceCandidateInterface> c(
      webrtc::CreateIceCandidate(k.sdpMid, k.sdpMLineIndex, k.candidate, &fehler));
  if (!c) return std::unexpected("Kandidat unlesbar: " + fehler.description);
  auto& i = *innen_;
  i.stapel->AufSignal([&] {
    if (i.zu) return;
    if (i.entferntGesetzt) i.wendeAn(std::move(c));
    else i.zurueck.push_back(std::move(c));
  });
  return {};
}

std::expected<std::shared_ptr<DatenKanal>, std::string> PeerVerbindung::ErzeugeKanal(const std::string& label) {
  webrtc::DataChannelInit init;  // reliable and ordered
  auto k = innen_->pc->CreateDataChannelOrError(label, &init);
  if (!k.ok()) return std::unexpected("Kanal \"" + label + "\" nicht erzeugt: " + k.error().message());
  auto kanal = innen_->kanal(k.MoveValue());
  innen_->stapel->AufSignal([&] { innen_->behalte(kanal); });
  return kanal;
}

std::string PeerVerbindung::LokaleSdp() const { return innen_->sdp(true); }

std::string PeerVerbindung::EntfernteSdp() const { return innen_->sdp(false); }

VerbindungsZustand PeerVerbindung::Zustand() const { return alsZustand(innen_->pc->peer_connection_state()); }

std::expected<KandidatenPaar, std::string> PeerVerbindung::GewaehltesPaar() const {
  if (auto a = innen_->ausserhalb("GewaehltesPaar"); !a) return std::unexpected(a.error());
  auto p = std::make_shared<basis::EinPlatz<GewaehltesPaarErgebnis>>();
  ++*innen_->statistik;
  innen_->pc->GetStats(::rtc::make_ref_counted<StatistikDa>(p, innen_->statistik).get());
  return warte(p, "Statistik");
}

void PeerVerbindung::Schliesse() {
  auto& i = *innen_;
  i.zu = true;
  if (i.stapel->Signal()->IsCurrent()) {
    // Inside a callback: the stack must not close the connection beneath its own running callback.
    i.stapel->Signal()->PostTask([halt = innen_] { Innen::schliesseHinten(halt, nullptr); });
    return;
  }
  auto fertig = std::make_shared<basis::EinPlatz<bool>>();
  i.stapel->Signal()->PostTask([halt = innen_, fertig] { Innen::schliesseHinten(halt, fertig); });
  (void)fertig->Nimm(basis::Kontext(), kWarteZeit);
}

}  // namespace tandril::rtc
