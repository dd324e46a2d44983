// Sending files of chosen sizes and kinds: the session in this process on a platform whose picker
// returns what the test chose, the development service and the native technician. The same set-up shows
// the picture's failure path, as this platform cannot capture.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "dateitransfer/hilfe.h"
#include "gemeinsam/attrappe.h"
#include "sitzung/sitzung.h"
#include "sitzung/zugang.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// A capture whose picture of each 50 ms period appears just after the loop's tick: only every second
// look finds a new one (a small picture whose first pixel is the picture's number).
class SpaeteAufnahme final : public plattform::Aufnahme {
 public:
  Stand Neuestes() override {
    std::lock_guard l(mu_);
    if (++blicke_ % 2 == 0) ++nr_;
    auto pixel = std::make_shared<std::vector<std::uint8_t>>(64 * 64 * 4, 0);
    (*pixel)[0] = static_cast<std::uint8_t>(nr_);
    return {plattform::Bild{64, 64, 64 * 4, std::move(pixel)}, nr_, true};
  }
  void Stopp() override {}

 private:
  std::mutex mu_;
  std::uint64_t blicke_ = 0, nr_ = 1;
};

// A platform whose picker returns `wahl` and can be held open by the test, and whose capture fails
// unless `spaeteAufnahme` is set.
class WahlSystem : public AttrappenSystem {
 public:
  std::expected<std::unique_ptr<plattform::Aufnahme>, std::string> StarteAufnahme(const std::string& s,
                                                                                    int b) override {
    {
      std::lock_guard l(mu);
      if (spaeteAufnahme) return std::make_unique<SpaeteAufnahme>();
    }
    return AttrappenSystem::StarteAufnahme(s, b);
  }
  plattform::Wahl WaehleDatei() override {
    std::unique_lock l(mu);
    ++gewaehlt;
    cv.notify_all();
    cv.wait(l, [&] { return !festhalten; });
    return wahl;
  }
  void Halte(bool an) {
    {
      std::lock_guard l(mu);
      festhalten = an;
    }
    cv.notify_all();
  }
  bool WarteAufWahl(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return gewaehlt >= n; });
  }
  plattform::Wahl wahl;
  int gewaehlt = 0;
  bool festhalten = false;
  bool spaeteAufnahme = false;  // under mu
  std::condition_variable cv;
};

struct Ansichten {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<sitzung::Ansicht> liste;
  void neu(const sitzung::Ansicht& a) {
    {
      std::lock_guard l(mu);
      liste.push_back(a);
    }
    cv.notify_all();
  }
  bool warte(const std::function<bool(const sitzung::Ansicht&)>& f, std::chrono::milliseconds zeit = 20s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, zeit, [&] { return !liste.empty() && f(liste.back()); });
  }
  sitzung::Ansicht jetzt() {
    std::lock_guard l(mu);
    return liste.back();
  }
  bool warteAufZeile(const std::string& text) {
    return warte([&](const sitzung::Ansicht& a) {
      return std::any_of(a.Chat.begin(), a.Chat.end(), [&](auto& z) { return z.Text == text; });
    });
  }
  std::size_t zeilen(const std::string& text) {
    auto a = jetzt();
    return std::count_if(a.Chat.begin(), a.Chat.end(), [&](auto& z) { return z.Text == text; });
  }
};

struct Fixtur : ::testing::Test {
  void SetUp() override {
    auto e = techniker::NeueEinladung(dienst.Basis());
    ASSERT_TRUE(e);
    sys.downloads = ordner.Pfad() + "/downloads";
    s = sitzung::Sitzung::Neu(sys, "1.0.0", [this](const sitzung::Ansicht& a) { ansichten.neu(a); });
    t = std::make_unique<techniker::Techniker>(
        techniker::Optionen{.dienst = dienst.Basis(), .schluessel = e->value("schluessel", "")});
    s->Link((*e)["links"].value("programm", ""));
    s->Aktion(R"({"a":"erlauben","steuern":true})");
    ASSERT_TRUE(ansichten.warte([](auto& a) { return a.Zustand == "warte"; }));
    ASSERT_TRUE(t->Biete());
    ASSERT_TRUE(ansichten.warte([](auto& a) { return a.Zustand == "aktiv"; }, 30s));
    ASSERT_TRUE(t->WarteSteuer("hallo"));
    // The file channel opens with the others; give its open event a moment to reach the session.
    ASSERT_TRUE(t->Warte([](const basis::Objekt& x) { return x.value("label", "") == "datei"; }));
    std::this_thread::sleep_for(200ms);
  }
  void TearDown() override {
    sys.Halte(false);
    t.reset();
    s.reset();
  }
  std::string datei(const std::string& name, const std::string& inhalt) {
    std::string p = ordner.Pfad() + "/" + name;
    std::ofstream(p, std::ios::binary) << inhalt;
    return p;
  }
  // Picks `pfad` and sends it; the technician accepts and confirms.
  std::expected<techniker::DateiEmpfangenErgebnis, std::string> sende(const std::string& pfad) {
    sys.wahl.pfad = pfad;
    sys.wahl.gewaehlt = true;
    std::size_t ab = t->Anzahl();
    s->Aktion(R"({"a":"datei-senden"})");
    return t->EmpfangeDatei({.zeit = 10s}, ab);
  }

  TempOrdner ordner;
  testhilfe::DienstProzess dienst;
  WahlSystem sys;
  Ansichten ansichten;
  std::unique_ptr<sitzung::Sitzung> s;
  std::unique_ptr<techniker::Techniker> t;
};

}  // namespace

TEST_F(Fixtur, RahmengrenzenUndLeereDatei) {
  struct Fall {
    std::size_t groesse;
    std::vector<std::size_t> rahmen;
  };
  std::uint32_t id = 0;
  std::vector<Fall> faelle = {{65536, {65536}}, {65537, {65536, 1}}, {0, {}}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.groesse);
    std::string inhalt = zufall(f.groesse);
    std::string name = "d";  // built piece by piece: GCC 12 warns falsely on "d" + std::to_string(…) here
    name += std::to_string(f.groesse);
    name += ".bin";
    auto r = sende(datei(name, inhalt));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->angebot["id"], id += 2);
    EXPECT_EQ(r->angebot["groesse"], f.groesse);
    EXPECT_EQ(r->rahmen, f.rahmen);
    EXPECT_EQ(r->daten, inhalt);
    ASSERT_TRUE(r->ende);
    EXPECT_EQ((*r->ende)["sha256"], techniker::Sha256(inhalt));
    ASSERT_TRUE(ansichten.warteAufZeile("Datei gesendet: „d" + std::to_string(f.groesse) + ".bin“."));
  }
  EXPECT_EQ(techniker::Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Fixtur, WasNichtGesendetWird) {
  std::string gross = ordner.Pfad() + "/gross.bin";
  {
    std::ofstream(gross).put('x');
    ASSERT_EQ(::truncate(gross.c_str(), (off_t{1} << 31) + 1), 0);  // sparse: nothing is written
  }
  std::size_t ab = t->Anzahl();
  // picked path ("" = cancelled) and the notice ("" = nothing at all)
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {ordner.Pfad(), "Bitte wählen Sie eine einzelne Datei, keinen Ordner."},
      {ordner.Pfad() + "/fehlt.txt", "Die Datei ließ sich nicht öffnen."},
      {gross, "Die Datei ist größer als 2 GB und lässt sich so nicht senden."},
      {"", ""}};
  for (const auto& [pfad, hinweis] : faelle) {
    sys.wahl.pfad = pfad;
    sys.wahl.gewaehlt = !pfad.empty();
    std::size_t zeilen = ansichten.jetzt().Chat.size();
    s->Aktion(R"({"a":"datei-senden"})");
    if (!hinweis.empty()) {
      EXPECT_TRUE(ansichten.warteAufZeile(hinweis));
      EXPECT_EQ(ansichten.jetzt().Chat.size(), zeilen + 1);
    } else {
      EXPECT_EQ(ansichten.jetzt().Chat.size(), zeilen);
    }
  }
  // No id was used up: the next real offer carries 2.
  EXPECT_FALSE(t->WarteSteuer("datei-angebot", 200ms, ab));
  auto r = sende(datei("klein.txt", "klein"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->angebot["id"], 2);
}

TEST_F(Fixtur, GewaehltWirdNurEinmalUndAngeboteWartenNicht) {
  std::string pfad = datei("a.txt", "abc");
  sys.wahl.pfad = pfad;
  sys.wahl.gewaehlt = true;
  sys.Halte(true);
  std::thread erster([&] { s->Aktion(R"({"a":"datei-senden"})"); });
  ASSERT_TRUE(sys.WarteAufWahl(1));
  s->Aktion(R"({"a":"datei-senden"})");  // a second click while the picker is open does nothing
  std::size_t ab = t->Anzahl();
  ASSERT_TRUE(t->Steuer({{"t", "datei-angebot"}, {"id", 9}, {"name", "x"}, {"groesse", 1}}));
  auto antwort = t->WarteSteuer("datei-antwort", 10s, ab);
  ASSERT_TRUE(antwort);
  EXPECT_EQ((*antwort)["grund"], "Beim Kunden läuft gerade schon eine Übertragung.");
  EXPECT_EQ(sys.gewaehlt, 1);
  sys.Halte(false);
  erster.join();
  auto r = t->EmpfangeDatei({.zeit = 10s}, ab);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->daten, "abc");
  // the technician's confirmation ends the transfer in the view
  ASSERT_TRUE(ansichten.warte([](const sitzung::Ansicht& a) { return !a.Uebertragung; }));

  // While the connection is "getrennt" an offer is refused, and it shows no transfer.
  sitzung::SitzungsZugang{*s}.setze([](sitzung::Ansicht& a) { a.Zustand = "getrennt"; });
  ab = t->Anzahl();
  ASSERT_TRUE(t->Steuer({{"t", "datei-angebot"}, {"id", 10}, {"name", "x"}, {"groesse", 1}}));
  antwort = t->WarteSteuer("datei-antwort", 10s, ab);
  ASSERT_TRUE(antwort);
  EXPECT_EQ(*antwort, basis::Objekt::parse(
                          R"({"t":"datei-antwort","id":10,"ok":false,"grund":"Die Sitzung ist gerade nicht verbunden."})"));
  EXPECT_FALSE(ansichten.jetzt().Uebertragung);
}

// The stand-in platform here cannot capture: its error reaches the technician as "hinweis" and no picture
// comes, also not after the technician chooses the screen again.
TEST_F(Fixtur, AufnahmefehlerKommtAlsHinweisOhneBild) {
  auto h = t->WarteSteuer("hinweis");
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["text"], "keine Aufnahme");
  auto ab = t->Anzahl();
  ASSERT_TRUE(t->Steuer({{"t", "bildschirm"}, {"id", "s1"}}));
  h = t->WarteSteuer("hinweis", 20s, ab);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["text"], "keine Aufnahme");
  EXPECT_EQ(t->Bild().nachrichten, 0u);
}

namespace {

// The loop falls into step with a capture whose pictures come just after its tick: every tick sends a
// picture (two unaligned clocks would let only every other one through), and never more than one per 50 ms.
TEST_F(Fixtur, SchleifeFindetDenTaktDerAufnahme) {
  {
    std::lock_guard l(sys.mu);
    sys.spaeteAufnahme = true;
  }
  auto ab = t->Anzahl();
  ASSERT_TRUE(t->Steuer({{"t", "bildschirm"}, {"id", "s1"}}));
  ASSERT_TRUE(t->Warte([](const basis::Objekt& x) { return x.value("art", "") == "bild"; }, 10s, ab));
  auto a = t->Bild();
  const auto beginn = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  auto b = t->Bild();
  const double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
  const double bilder = static_cast<double>(b.frames - a.frames);
  EXPECT_GE(bilder, 15 * sekunden) << "every other picture lost";
  EXPECT_LE(bilder, 20 * sekunden + 2) << "more than one picture per 50 ms";
}

}  // namespace
