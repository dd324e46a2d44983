/*
 * Checks the view that a session publishes to its page, and the JSON actions that the page sends
 * back. Tests drive the session either through `Aktion` with raw JSON or through `SitzungsZugang`,
 * which changes state directly; both routes end in the callback given to `Neu`, which records the
 * views. System calls land in an `AttrappenSystem`, whose `Rufe` list shows their order.
 * Publication can come from several threads, so the recorded views are read under a mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "gemeinsam/attrappe.h"
#include "sitzung/zugang.h"

using namespace tandril;
using sitzung::Ansicht;

namespace {

// Member order matters: `s` is destroyed before `views`, `mu` and `sys`, which its callback and
// tasks may still use. `z` refers to `*s`, so it must not be used after `s.reset()`.
struct Aufbau {
  test::AttrappenSystem sys;
  std::mutex mu;
  std::vector<Ansicht> views;
  std::unique_ptr<sitzung::Sitzung> s = sitzung::Sitzung::Neu(sys, "1.0.0", [this](const Ansicht& a) {
    std::lock_guard l(mu);
    views.push_back(a);
  });
  sitzung::SitzungsZugang z{*s};

  // Returns a copy, so later publications cannot alter what a test holds. At least one view must
  // have been published, since `back()` on an empty vector is undefined.
  Ansicht letzte() {
    std::lock_guard l(mu);
    return views.back();
  }
  std::size_t anzahl() {
    std::lock_guard l(mu);
    return views.size();
  }
};

}  // namespace

TEST(Ansicht, StartansichtAufBereitGenauSo) {
  Aufbau t;
  EXPECT_EQ(t.anzahl(), 0u);  // nothing is published before "bereit"
  t.s->Aktion(R"({"a":"bereit"})");
  ASSERT_EQ(t.anzahl(), 1u);
  EXPECT_EQ(basis::Kodiere(t.letzte()),
            R"({"zustand":"start","system":"linux","version":"1.0.0","steuern":true,)"
            R"("rechte":{"bildschirm":true,"steuern":true},"wach":false,"chat":[],"hardwareFrage":false,)"
            R"("hardwareLaeuft":false,"kannAdmin":true,"istAdmin":false})");
  t.s->Aktion(R"({"a":"bereit"})");
  EXPECT_EQ(t.anzahl(), 2u);  // published again even though nothing changed
}

TEST(Ansicht, HoechstensZweihundertZeilenDieNeuesten) {
  Aufbau t;
  // Runs 201 times, from 0 to 200, one more than the limit, so exactly "Zeile 0" has to drop out.
  for (int i = 0; i <= 200; ++i) t.z.zeile("hinweis", "Zeile " + std::to_string(i));
  auto a = t.letzte();
  ASSERT_EQ(a.Chat.size(), 200u);
  EXPECT_EQ(a.Chat.front().Text, "Zeile 1");
  EXPECT_EQ(a.Chat.back().Text, "Zeile 200");
  EXPECT_EQ(a.Chat.back().Zeit.size(), 5u);
  EXPECT_EQ(a.Chat.back().Zeit[2], ':');
}

TEST(Ansicht, WachHaltenNurBeimWechsel) {
  Aufbau t;
  auto zustand = [&](const char* z) { t.z.setze([z](Ansicht& a) { a.Zustand = z; }); };
  zustand(sitzung::zustand::Aktiv);
  EXPECT_TRUE(t.letzte().Wach);
  t.s->Zeige();
  // Going through `Getrennt` back to `Aktiv` must add no call: the expected list holds one "wach
  // true" and one "wach false" for four state changes.
  zustand(sitzung::zustand::Getrennt);
  zustand(sitzung::zustand::Aktiv);
  zustand(sitzung::zustand::Beendet);
  EXPECT_FALSE(t.letzte().Wach);
  t.s->Zeige();
  EXPECT_EQ(t.sys.Rufe(), (std::vector<std::string>{"wach true", "wach false"}));
}

TEST(Ansicht, VeroeffentlichteAnsichtBleibtUnveraendertRechteFrisch) {
  Aufbau t;
  t.z.zeile("kunde", "eins");
  t.z.setze([](Ansicht& a) { a.Uebertragung = sitzung::Uebertragung{7, "zum-kunden", "a.txt", 10, 0, true, false}; });
  Ansicht alt = t.letzte();
  t.z.zeile("kunde", "zwei");
  // Changes the transfer in place. If published views shared it with the session, `alt` would now
  // show 5 instead of 0.
  t.z.setze([](Ansicht& a) { a.Uebertragung->Fertig = 5; });
  EXPECT_EQ(alt.Chat.size(), 1u);
  EXPECT_EQ(alt.Uebertragung->Fertig, 0);

  {
    // The rights change behind the session's back, without a publication; the next "bereit" has to
    // query them anew while the transfer stays as it was.
    std::lock_guard l(t.sys.mu);
    t.sys.rechte = {false, true};
  }
  t.s->Aktion(R"({"a":"bereit"})");
  EXPECT_FALSE(t.letzte().Rechte.Bildschirm);
  EXPECT_EQ(basis::Kodiere(*t.letzte().Uebertragung),
            R"({"id":7,"richtung":"zum-kunden","name":"a.txt","groesse":10,"fertig":5,"frage":true,"wartet":false})");
}

// A republication that is slow to hand its view on (the page just said "bereit") and a change on another
// task: the change's view comes last, so the page ends on the current state.
TEST(Ansicht, AelteresBildUeberholtKeineAenderung) {
  test::AttrappenSystem sys;
  std::mutex mu;
  std::condition_variable cv;
  bool erster = true, imErsten = false;
  std::vector<std::string> zustaende;
  auto s = sitzung::Sitzung::Neu(sys, "1.0.0", [&](const Ansicht& a) {
    std::unique_lock l(mu);
    if (erster) {
      erster = false;
      imErsten = true;
      cv.notify_all();
      // Releasing `mu` during the sleep lets the test thread go on and gives a newer view the
      // chance to be recorded first. With the lock held, the order would come out right even if
      // the session did not serialize its publications.
      l.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      l.lock();
    }
    zustaende.push_back(a.Zustand);
  });
  sitzung::SitzungsZugang z{*s};
  std::thread bereit([&] { s->Aktion(R"({"a":"bereit"})"); });
  {
    std::unique_lock l(mu);
    // Ensures that the "start" view is already being delivered when `fehler` is called; otherwise
    // the error could come first and the test would prove nothing.
    cv.wait(l, [&] { return imErsten; });
  }
  z.fehler("kaputt");
  bereit.join();
  EXPECT_EQ(zustaende, (std::vector<std::string>{"start", "fehler"}));
}

TEST(Aktion, FehlerhafteUndUnbekannteTunNichts) {
  Aufbau t;
  // Covers wrong case, wrong types and an unknown name. The last text names a valid action, yet
  // one ill-typed field makes the whole message void.
  for (const char* text : {"kein json", R"({"a":"Bereit"})", R"({"a":1})", R"(["bereit"])", R"({"a":"gibtsnicht"})",
                           R"({"a":"bereit","steuern":"ja"})"})
    t.s->Aktion(text);
  EXPECT_EQ(t.anzahl(), 0u);
  EXPECT_TRUE(t.sys.Rufe().empty());
}

TEST(Aktion, RechtFragenUndEinstellungen) {
  Aufbau t;
  t.s->Aktion(R"({"a":"recht-fragen","was":"steuern"})");
  t.s->Aktion(R"({"a":"recht-fragen","was":"bildschirm"})");
  t.s->Aktion(R"({"a":"recht-fragen","was":"anderes"})");
  t.s->Aktion(R"({"a":"recht-fragen"})");
  t.s->Aktion(R"({"a":"einstellungen","was":"steuern"})");
  // An unknown or absent "was" falls back to the screen question, hence three "frage-bildschirm".
  // Opening the settings publishes nothing, so five actions give four views.
  EXPECT_EQ(t.sys.Rufe(), (std::vector<std::string>{"frage-steuern", "frage-bildschirm", "frage-bildschirm",
                                                    "frage-bildschirm", "einstellungen steuern"}));
  EXPECT_EQ(t.anzahl(), 4u);  // each question publishes the view
}

TEST(Aktion, NeuFuehrtVomFehlerZumStart) {
  Aufbau t;
  t.z.setze([](Ansicht& a) { a.Werkstatt = "W"; });
  t.z.fehler("Kaputt.");
  EXPECT_EQ(t.letzte().Fehler, "Kaputt.");
  t.s->Aktion(R"({"a":"neu"})");
  EXPECT_EQ(t.letzte().Zustand, "start");
  EXPECT_EQ(t.letzte().Fehler, "");
  EXPECT_EQ(t.letzte().Werkstatt, "W");  // nothing else is touched
}

TEST(Hardware, BerichtNachDemEndeMeldetKeineUebertragung) {
  Aufbau t;
  std::promise<void> laeuft, weiter;
  auto fertig = weiter.get_future();
  t.sys.hardware = [&](const basis::Kontext&) -> std::expected<basis::Objekt, std::string> {
    // Signals that the survey is really running, so `Beende` below falls in the middle of it. A
    // promise can be set only once, so the survey may run only once here.
    laeuft.set_value();
    fertig.wait();  // finishes although the session has ended meanwhile
    return basis::Objekt::object();
  };
  t.s->Aktion(R"({"a":"hardware","erlaubt":true})");
  laeuft.get_future().wait();
  t.s->Beende("Test");
  weiter.set_value();
  // After the join no further view can arrive, so the checks see the final list. It must also
  // happen here because the promises and `fertig` are destroyed before `t`, while the task still
  // uses them.
  t.s.reset();  // joins the survey's task
  std::lock_guard l(t.mu);
  ASSERT_FALSE(t.views.empty());
  EXPECT_EQ(t.views.back().Zustand, "beendet");
  for (const auto& v : t.views)
    for (const auto& z : v.Chat) EXPECT_EQ(z.Text.find("übertragen"), std::string::npos) << z.Text;
}

