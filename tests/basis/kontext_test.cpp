#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "basis/aufgaben.h"
#include "basis/kontext.h"

using namespace tandril::basis;
using namespace std::chrono_literals;

TEST(Kontext, AbbruchErreichtKinderUndWecktWartende) {
  Kontext eltern;
  Kontext kind = eltern.Kind();
  Kontext enkel = kind.MitFrist(60s);
  std::atomic<bool> geweckt{false};
  std::thread t([&] { geweckt = enkel.Warte(10s); });
  std::this_thread::sleep_for(20ms);
  eltern.Abbrechen();
  t.join();
  EXPECT_TRUE(geweckt);
  EXPECT_TRUE(kind.Abgebrochen());
  EXPECT_FALSE(enkel.Abgelaufen());
}

TEST(Kontext, FristBeendetNurDasKind) {
  Kontext eltern;
  Kontext kurz = eltern.MitFrist(30ms);
  auto start = Uhr::now();
  EXPECT_TRUE(kurz.Warte(5s));
  EXPECT_LT(Uhr::now() - start, 2s);
  EXPECT_TRUE(kurz.Abgelaufen());
  EXPECT_FALSE(eltern.Abgebrochen());
  // a child inherits the earlier deadline
  EXPECT_TRUE(kurz.Kind().Abgebrochen());
}

TEST(Kontext, BeiEndeEinmalUndNichtNachAbmeldung) {
  Kontext k;
  int gerufen = 0, abgemeldet = 0;
  auto a = k.BeiEnde([&] { ++gerufen; });
  { auto b = k.BeiEnde([&] { ++abgemeldet; }); }
  k.Abbrechen();
  k.Abbrechen();
  EXPECT_EQ(gerufen, 1);
  EXPECT_EQ(abgemeldet, 0);
  int spaet = 0;
  auto c = k.BeiEnde([&] { ++spaet; });
  EXPECT_EQ(spaet, 1);  // already ended: called at once
}

TEST(Kontext, KindDasNurNochImRufLebtBlockiertNicht) {
  // The parent's end reaches a child whose other owners go away during that very call, so the child
  // dies inside the parent's callback; its unregistering must not wait for the running callback.
  Kontext eltern;
  auto kind = std::make_unique<Kontext>(eltern.Kind());
  auto an = std::make_unique<Kontext::Anmeldung>();
  *an = kind->BeiEnde([&] {
    kind.reset();
    an.reset();
  });
  std::atomic<bool> fertig{false};
  std::thread ende([&] {
    eltern.Abbrechen();
    fertig = true;
  });
  for (int i = 0; i < 300 && !fertig; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fertig);
  ende.join();
}

TEST(EinPlatz, LegtNichtBlockierendUndNimmtMitAbbruch) {
  EinPlatz<int> q;
  EXPECT_TRUE(q.Lege(1));
  EXPECT_FALSE(q.Lege(2));
  Kontext k;
  EXPECT_EQ(q.Nimm(k, 1s), 1);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    k.Abbrechen();
  });
  auto start = Uhr::now();
  EXPECT_FALSE(q.Nimm(k, 10s).has_value());
  EXPECT_LT(Uhr::now() - start, 2s);
  t.join();
}

TEST(Aufgaben, WarteAlleJoint) {
  std::atomic<int> n{0};
  {
    Aufgaben a;
    for (int i = 0; i < 5; ++i) a.Starte([&] {
        std::this_thread::sleep_for(5ms);
        ++n;
      });
  }
  EXPECT_EQ(n, 5);
}

#include "basis/reihe.h"

TEST(Reihe, InReihenfolgeBegrenztUndStoppbar) {
  std::vector<int> gesehen;
  std::mutex mu;
  {
    Reihe r(3);
    Kontext halt;
    std::atomic<bool> laeuft{false};
    r.Gib([&] {
      laeuft = true;
      halt.Warte(5s);  // blocks the queue until released
    });
    while (!laeuft) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 5; ++i) r.Gib([&, i] {
        std::lock_guard l(mu);
        gesehen.push_back(i);
      });
    // work granted room beyond the bound still waits, up to that room
    for (int i = 8; i < 10; ++i)
      EXPECT_EQ(r.Gib([&, i] {
        std::lock_guard l(mu);
        gesehen.push_back(i);
      }, 1), i == 8);
    halt.Abbrechen();
    while (r.Laenge() > 0) std::this_thread::sleep_for(1ms);
    r.Stopp();
    EXPECT_FALSE(r.Gib([] {}));
  }
  EXPECT_EQ(gesehen, (std::vector<int>{0, 1, 2, 8}));  // the rest was dropped while the queue was full
}
