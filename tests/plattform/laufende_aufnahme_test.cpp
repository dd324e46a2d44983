#include "plattform/laufende_aufnahme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace tandril;
using namespace std::chrono_literals;
using plattform::Bild;
using plattform::LaufendeAufnahme;

namespace {

Bild bild(int breite) {
  return Bild{breite, 1, 4 * breite, std::make_shared<const std::vector<std::uint8_t>>(4 * breite, 0)};
}

// Waits until `b` holds (a capture's task runs on its own).
template <class B>
bool bis(B b) {
  for (int i = 0; i < 500 && !b(); ++i) std::this_thread::sleep_for(10ms);
  return b();
}

}  // namespace

// Nothing before the first picture; every picture counts one up; after Stopp the last one stays and a
// picture the task still publishes is dropped.
TEST(LaufendeAufnahme, NeuestesZaehltUndBleibtNachStopp) {
  std::atomic<int> schritt{0};
  std::atomic<bool> nachStopp{false};
  LaufendeAufnahme a([&](LaufendeAufnahme& selbst, const basis::Kontext& stopp) {
    while (schritt < 1) std::this_thread::sleep_for(1ms);
    selbst.Zeige(bild(10));
    selbst.Zeige(bild(20));
    schritt = 2;
    stopp.Warte(basis::Dauer(std::chrono::hours(1)));
    selbst.Zeige(bild(30));
    nachStopp = true;
  });
  EXPECT_FALSE(a.Neuestes().verfuegbar);
  EXPECT_EQ(a.Neuestes().nr, 0u);
  schritt = 1;
  ASSERT_TRUE(bis([&] { return schritt == 2; }));
  auto s = a.Neuestes();
  EXPECT_TRUE(s.verfuegbar);
  EXPECT_EQ(s.nr, 2u);
  EXPECT_EQ(s.bild.Breite, 20);
  a.Stopp();
  a.Stopp();  // a second call does nothing
  ASSERT_TRUE(bis([&] { return nachStopp.load(); }));
  EXPECT_EQ(a.Neuestes().nr, 2u);
  EXPECT_EQ(a.Neuestes().bild.Breite, 20);
}

// The first reason of an end stays; a capture without one reports none.
TEST(LaufendeAufnahme, EndeBehaeltDenErstenGrund) {
  LaufendeAufnahme ohne([](LaufendeAufnahme&, const basis::Kontext&) {});
  LaufendeAufnahme mit([](LaufendeAufnahme& a, const basis::Kontext&) {
    a.Ende({"zuerst", "für den Kunden"});
    a.Ende({"danach", ""});
  });
  ASSERT_TRUE(bis([&] { return mit.Fehler().has_value(); }));
  EXPECT_EQ(mit.Fehler()->Techniker, "zuerst");
  EXPECT_EQ(mit.Fehler()->Kunde, "für den Kunden");
  EXPECT_FALSE(ohne.Fehler());
}

// Dropping the capture stops its task and waits for it: what the task holds goes with the capture.
TEST(LaufendeAufnahme, DasEndeWartetAufDieAufgabe) {
  auto gehalten = std::make_shared<int>(0);
  std::weak_ptr<int> beobachtet = gehalten;
  {
    LaufendeAufnahme a([g = std::move(gehalten)](LaufendeAufnahme&, const basis::Kontext& stopp) {
      stopp.Warte(basis::Dauer(std::chrono::hours(1)));
      std::this_thread::sleep_for(50ms);
    });
    EXPECT_FALSE(beobachtet.expired());
  }
  EXPECT_TRUE(beobachtet.expired());
}
