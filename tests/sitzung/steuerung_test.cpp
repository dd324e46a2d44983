// The customer switches control on while the platform lacks the right: what happens depends on how the
// right can be had (system settings, the desktop's own dialog, or not at all).
#include <gtest/gtest.h>

#include <algorithm>

#include "gemeinsam/attrappe.h"
#include "sitzung/zugang.h"

using namespace tandril;
using plattform::Steuerweg;

namespace {

struct Fall {
  const char* name;
  Steuerweg weg;
  bool gefragt;        // the platform is asked for the right
  bool erlaubt;        // the customer's choice stands (the desktop asks when the picture starts)
  const char* zeile;   // the customer reads a line that begins so
};

}  // namespace

TEST(Steuerung, FehlendesRechtJeNachWeg) {
  const Fall faelle[] = {
      {"system settings", Steuerweg::Einstellungen, true, false,
       "Bitte erlauben Sie der Tandril die Bedienung in den Systemeinstellungen"},
      {"desktop dialog", Steuerweg::Dialog, true, true, "Ihr Desktop fragt jetzt"},
      {"no remote input", Steuerweg::Keiner, false, false, "Ihr Desktop lässt keine Fernsteuerung zu"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    test::AttrappenSystem sys;
    {
      std::lock_guard l(sys.mu);
      sys.rechte = {true, false, f.weg};
    }
    sitzung::Ansicht zuletzt;
    auto s = sitzung::Sitzung::Neu(sys, "1.0.0", [&](const sitzung::Ansicht& a) { zuletzt = a; });
    s->Aktion(R"({"a":"bereit"})");
    sitzung::SitzungsZugang z{*s};
    z.setze([](sitzung::Ansicht& a) { a.Steuern = false; });
    z.schalteSteuerung(true);
    s->Zeige();
    auto rufe = sys.Rufe();
    EXPECT_EQ(std::ranges::count(rufe, std::string("frage-steuern")), f.gefragt ? 1 : 0);
    EXPECT_EQ(zuletzt.Steuern, f.erlaubt);
    bool gelesen = std::ranges::any_of(zuletzt.Chat, [&](const sitzung::Zeile& l) { return l.Text.starts_with(f.zeile); });
    EXPECT_TRUE(gelesen) << (zuletzt.Chat.empty() ? std::string("no line") : zuletzt.Chat.back().Text);
    EXPECT_FALSE(f.weg != Steuerweg::Einstellungen &&
                 std::ranges::any_of(zuletzt.Chat, [](const sitzung::Zeile& l) { return l.Text.find("Bedienungshilfen") != std::string::npos; }));
  }
}
