// File throughput of the session in both directions over a loopback data channel, next to the raw
// throughput of the same kind of channel with the same flow control and no file work, in one run.
//
// The session runs in this process on a platform whose picker returns a 1 GiB file and whose Downloads
// folder is a temporary one; its peer is a plain WebRTC peer here that speaks the file protocol without
// keeping any data. The process's resident memory is sampled during each transfer (peak and growth over
// the start of the run). TANDRIL_BENCH_BYTES sets another size. Runs in a network namespace of its own.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "basis/kontext.h"
#include "gemeinsam/attrappe.h"
#include "rtc/paar.h"
#include "sitzung/sitzung.h"
#include "ziel/ziel.h"

namespace tandril::sitzung {
// The bench wires the session to its peer directly, without the service's mailbox.
struct SitzungsZugang {
  Sitzung& s;
  // Answers like the mailbox loop, for a development link on this computer (loopback candidates).
  void beantworte(const std::string& sdp) {
    if (auto z = ziel::Aus("http://127.0.0.1:9/tandril/" + std::string(40, 'a'))) {
      std::lock_guard l(s.mu);
      s.zielAdresse = *z;
    }
    (void)s.beantworte(sdp);  // "kein Dienst": the answer stays local
  }
  std::shared_ptr<rtc::PeerVerbindung> pc() {
    std::lock_guard l(s.mu);
    return s.pc;
  }
};
}  // namespace tandril::sitzung

using namespace tandril;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStueck = 65536;
constexpr std::uint64_t kHoch = 4194304, kTief = 1048576;

std::uint64_t groesse() {
  const char* g = std::getenv("TANDRIL_BENCH_BYTES");
  return g ? std::strtoull(g, nullptr, 10) : (std::uint64_t{1} << 30);
}

// The file's bytes: one 64 KiB piece, repeated.
const std::string& stueck() {
  static const std::string s = [] {
    std::string t(kStueck, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : t) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    return t;
  }();
  return s;
}

std::string sha256(std::uint64_t n) {
  EVP_MD_CTX* h = EVP_MD_CTX_new();
  EVP_DigestInit_ex(h, EVP_sha256(), nullptr);
  for (std::uint64_t i = 0; i < n; i += kStueck) EVP_DigestUpdate(h, stueck().data(), std::min<std::uint64_t>(kStueck, n - i));
  unsigned char d[32];
  unsigned l = 0;
  EVP_DigestFinal_ex(h, d, &l);
  EVP_MD_CTX_free(h);
  static const char z[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < l; ++i) s += {z[d[i] >> 4], z[d[i] & 15]};
  return s;
}

std::int64_t rssKiB(const char* feld) {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.starts_with(feld)) return std::atoll(zeile.c_str() + std::strlen(feld));
  return 0;
}

// Samples the resident memory while a transfer runs.
class Speicher {
 public:
  Speicher() : start_(rssKiB("VmRSS:")), spitze_(start_), t_([this] {
                 while (!stopp_.Warte(20ms)) spitze_ = std::max<std::int64_t>(spitze_, rssKiB("VmRSS:"));
               }) {}
  ~Speicher() { Ende(); }
  void Ende() {
    stopp_.Schliesse();
    if (t_.joinable()) t_.join();
  }
  void Melde(benchmark::State& st) {
    Ende();
    st.counters["rss_spitze_MiB"] = static_cast<double>(spitze_) / 1024;
    st.counters["rss_zuwachs_MiB"] = static_cast<double>(spitze_ - start_) / 1024;
  }

 private:
  std::int64_t start_;
  std::atomic<std::int64_t> spitze_;
  basis::StoppSignal stopp_;
  std::thread t_;
};

// Sends n bytes as data frames with the session's flow control: wait above 4 MiB buffered, woken by the
// channel's 1 MiB low mark, polling every 50 ms.
void sendeRahmen(rtc::DatenKanal& k, basis::Wecker& leer, std::uint32_t id, std::uint64_t n) {
  std::string rahmen(5 + kStueck, '\0');
  rahmen[0] = 0x11;
  for (int i = 0; i < 4; ++i) rahmen[1 + i] = static_cast<char>(id >> (24 - 8 * i));
  std::memcpy(rahmen.data() + 5, stueck().data(), kStueck);
  basis::Kontext nie;
  for (std::uint64_t i = 0; i < n; i += kStueck) {
    while (k.GepufferteMenge() > kHoch) (void)leer.Nimm(nie, 50ms);
    std::size_t m = std::min<std::uint64_t>(kStueck, n - i);
    if (!k.SendeBinaer(std::string_view(rahmen.data(), 5 + m))) std::abort();
  }
}

// ---------- raw: two plain peers, one channel "datei" ----------

void Roh(benchmark::State& st) {
  const std::uint64_t n = groesse();
  rtc::test::Paar p;
  if (!p.Erzeuge({"datei"}).empty() || !p.Verhandle().empty() || !p.WarteVerbunden() || !p.WarteOffen({"datei"})) {
    st.SkipWithError("keine Verbindung");
    return;
  }
  for (auto* m : {&p.techniker.M("datei"), &p.kunde.M("datei")}) m->Aendere([&] { m->behalten = false; });
  for (auto _ : st) {
    auto& sender = st.range(0) == 0 ? p.techniker : p.kunde;
    auto& empfaenger = st.range(0) == 0 ? p.kunde : p.techniker;
    auto& m = empfaenger.M("datei");
    std::uint64_t vorher;
    {
      std::lock_guard l(m.mu);
      vorher = m.bytes;
    }
    basis::Wecker leer;
    auto& k = sender.K("datei");
    rtc::DatenKanal::Rueckrufe r = sender.M("datei").Rueckrufe();
    r.wenigGepuffert = [&leer] { leer.Lege(true); };
    k.SetzeSchwelle(kTief);
    k.SetzeRueckrufe(std::move(r));
    Speicher sp;
    auto start = std::chrono::steady_clock::now();
    sendeRahmen(k, leer, 2, n);
    const std::uint64_t rahmen = (n + kStueck - 1) / kStueck;
    m.Warte([&] { return m.bytes - vorher >= n + 5 * rahmen; }, 600s);
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sp.Melde(st);
    k.SetzeRueckrufe(sender.M("datei").Rueckrufe());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(n * st.iterations()));
}

// ---------- the session ----------

class BankSystem : public test::AttrappenSystem {
 public:
  plattform::Wahl WaehleDatei() override { return {pfad, true}; }
  std::string Downloads() override { return downloads; }
  std::string pfad, downloads;
};

struct Lauf {
  BankSystem sys;
  std::string ordner;
  std::unique_ptr<sitzung::Sitzung> s;
  rtc::test::Seite techniker, kunde;  // `kunde` only forwards the technician's candidates
  std::atomic<bool> frage{false};
  basis::Wecker leer;

  std::string Baue() {
    char vorlage[] = "/tmp/tandril-bench-XXXXXX";
    if (!mkdtemp(vorlage)) return "mkdtemp";
    ordner = vorlage;
    sys.downloads = ordner + "/downloads";
    sys.pfad = ordner + "/gross.bin";
    {
      std::ofstream f(sys.pfad, std::ios::binary);
      for (std::uint64_t i = 0; i < groesse(); i += kStueck)
        f.write(stueck().data(), static_cast<std::streamsize>(std::min<std::uint64_t>(kStueck, groesse() - i)));
      if (!f) return "Datei";
    }
    s = sitzung::Sitzung::Neu(sys, "1.0.0", [this](const sitzung::Ansicht& a) {
      if (a.Uebertragung && a.Uebertragung->Frage) frage = true;
    });
    auto t = rtc::PeerVerbindung::Erzeuge({.loopbackErlaubt = true}, techniker.Rueckrufe());
    if (!t) return t.error();
    techniker.pc = *t;
    techniker.gegenueber = &kunde;
    for (const char* l : {"steuer", "datei"}) {
      auto c = techniker.pc->ErzeugeKanal(l);
      if (!c) return c.error();
      techniker.Nimm(*c);
    }
    auto& md = techniker.M("datei");
    md.Aendere([&] { md.behalten = false; });
    auto angebot = techniker.pc->ErzeugeAngebot();
    if (!angebot) return angebot.error();
    // Candidates would trickle through the mailbox; here both descriptions carry them.
    std::this_thread::sleep_for(1s);
    sitzung::SitzungsZugang z{*s};
    z.beantworte(techniker.pc->LokaleSdp());
    kunde.pc = z.pc();
    if (!kunde.pc) return "keine Verbindung der Sitzung";
    std::this_thread::sleep_for(1s);
    if (auto r = techniker.pc->SetzeAntwort(kunde.pc->LokaleSdp()); !r) return r.error();
    if (!techniker.Warte([&] { return techniker.Erreicht(rtc::VerbindungsZustand::Connected); }, 20s))
      return "nicht verbunden";
    auto& m = techniker.M("datei");
    if (!m.Warte([&] { return m.offen > 0; })) return "datei nicht offen";
    rtc::DatenKanal::Rueckrufe r = m.Rueckrufe();
    r.wenigGepuffert = [this] { leer.Lege(true); };
    techniker.K("datei").SetzeSchwelle(kTief);
    techniker.K("datei").SetzeRueckrufe(std::move(r));
    for (int i = 0; i < 100 && s->Jetzt().Zustand != "aktiv"; ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);  // the session's side of the file channel opens
    return s->Jetzt().Zustand == "aktiv" ? "" : "Sitzung nicht aktiv";
  }
  ~Lauf() {
    if (techniker.pc) techniker.pc->Schliesse();
    s.reset();
    std::error_code f;
    fs::remove_all(ordner, f);
  }

  void steuer(const basis::Objekt& o) { (void)techniker.K("steuer").SendeText(o.dump()); }
  // The next control message of type `t` after index `ab`.
  std::optional<basis::Objekt> warte(const std::string& t, std::size_t ab) {
    auto& m = techniker.M("steuer");
    std::optional<basis::Objekt> r;
    m.Warte(
        [&] {
          for (std::size_t i = ab; i < m.nachrichten.size(); ++i) {
            auto j = basis::Objekt::parse(m.nachrichten[i].first, nullptr, false);
            if (j.is_object() && j.value("t", "") == t) {
              r = j;
              return true;
            }
          }
          return false;
        },
        600s);
    return r;
  }
  std::size_t anzahl() {
    auto& m = techniker.M("steuer");
    std::lock_guard l(m.mu);
    return m.nachrichten.size();
  }
};

Lauf* lauf = nullptr;

void ZumKunden(benchmark::State& st) {
  const std::uint64_t n = groesse();
  const std::string sha = sha256(n);
  std::uint32_t id = 100;
  for (auto _ : st) {
    ++id;
    std::size_t ab = lauf->anzahl();
    lauf->frage = false;
    Speicher sp;
    auto start = std::chrono::steady_clock::now();
    lauf->steuer({{"t", "datei-angebot"}, {"id", id}, {"name", "gross.bin"}, {"groesse", n}});
    while (!lauf->frage) std::this_thread::sleep_for(1ms);
    lauf->s->Aktion(R"({"a":"datei-antwort","erlaubt":true})");
    if (!lauf->warte("datei-antwort", ab)) return st.SkipWithError("keine Antwort");
    sendeRahmen(lauf->techniker.K("datei"), lauf->leer, id, n);
    lauf->steuer({{"t", "datei-ende"}, {"id", id}, {"sha256", sha}});
    auto f = lauf->warte("datei-fertig", ab);
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sp.Melde(st);
    if (!f || !f->value("ok", false)) return st.SkipWithError("nicht gespeichert");
    std::error_code e;
    fs::remove_all(lauf->sys.downloads, e);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(n * st.iterations()));
}

void ZumTechniker(benchmark::State& st) {
  const std::uint64_t n = groesse();
  for (auto _ : st) {
    std::size_t ab = lauf->anzahl();
    auto& m = lauf->techniker.M("datei");
    std::uint64_t vorher;
    {
      std::lock_guard l(m.mu);
      vorher = m.bytes;
    }
    Speicher sp;
    auto start = std::chrono::steady_clock::now();
    std::thread aktion([&] { lauf->s->Aktion(R"({"a":"datei-senden"})"); });
    auto angebot = lauf->warte("datei-angebot", ab);
    aktion.join();
    if (!angebot) return st.SkipWithError("kein Angebot");
    auto id = (*angebot)["id"];
    lauf->steuer({{"t", "datei-antwort"}, {"id", id}, {"ok", true}});
    auto ende = lauf->warte("datei-ende", ab);
    const std::uint64_t rahmen = (n + kStueck - 1) / kStueck;
    m.Warte([&] { return m.bytes - vorher >= n + 5 * rahmen; }, 600s);
    lauf->steuer({{"t", "datei-fertig"}, {"id", id}, {"ok", true}});
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sp.Melde(st);
    if (!ende || m.bytes - vorher != n + 5 * rahmen) return st.SkipWithError("unvollständig");
    for (int i = 0; i < 200 && lauf->s->Jetzt().Uebertragung; ++i) std::this_thread::sleep_for(10ms);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(n * st.iterations()));
}

}  // namespace

BENCHMARK(Roh)->Arg(0)->Arg(1)->ArgName("zumTechniker")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ZumKunden)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ZumTechniker)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // WebRTC over loopback only: a network namespace of its own, as for the tests.
  if (const char* n = std::getenv("TANDRIL_IM_NETZ"); !n || std::string(n) != "1") {
    std::vector<char*> a{const_cast<char*>(TANDRIL_NETZ_SKRIPT), const_cast<char*>("/proc/self/exe")};
    std::string selbst = fs::read_symlink("/proc/self/exe").string();
    a[1] = selbst.data();
    for (int i = 1; i < argc; ++i) a.push_back(argv[i]);
    a.push_back(nullptr);
    execv(a[0], a.data());
    std::perror("netz.sh");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Lauf l;
  if (auto f = l.Baue(); !f.empty()) {
    std::fprintf(stderr, "bench_dateitransfer: %s\n", f.c_str());
    return 1;
  }
  lauf = &l;
  benchmark::RunSpecifiedBenchmarks();
  lauf = nullptr;
  benchmark::Shutdown();
  return 0;
}
