// Remote input on the "eingabe" channel, honoured only while the customer allows control, and the
// customer's control switch.
#include <algorithm>

#include "basis/text.h"
#include "sitzung/nachrichten.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {

namespace {

constexpr std::size_t textGrenze = 4000;
constexpr double radGrenze = 2000;

struct Eingabe {
  std::string t;
  double x = 0, y = 0;
  int knopf = 0;
  bool unten = false;
  double dx = 0, dy = 0;
  std::string code, text, name;
};
struct Steuerung {
  std::string t = "steuerung";
  bool erlaubt = false;
};

}  // namespace

}  // namespace tandril::sitzung

namespace tandril::basis {
using tandril::sitzung::Eingabe;
template <>
struct Felder<Eingabe> {
  static constexpr auto liste =
      std::tuple{feld("t", &Eingabe::t),         feld("x", &Eingabe::x),       feld("y", &Eingabe::y),
                 feld("knopf", &Eingabe::knopf), feld("unten", &Eingabe::unten), feld("dx", &Eingabe::dx),
                 feld("dy", &Eingabe::dy),       feld("code", &Eingabe::code),   feld("text", &Eingabe::text),
                 feld("name", &Eingabe::name)};
};
template <>
struct Felder<tandril::sitzung::Steuerung> {
  using S = tandril::sitzung::Steuerung;
  static constexpr auto liste = std::tuple{feld("t", &S::t), feld("erlaubt", &S::erlaubt)};
};
}  // namespace tandril::basis

namespace tandril::sitzung {

void Sitzung::eingabeNachricht(const std::string& daten) {
  if (!darfSteuern()) return;
  auto m = basis::Dekodiere<Eingabe>(daten);
  if (!m) return;
  std::string s;
  {
    std::lock_guard l(mu);
    s = schirm;
  }
  const std::string& t = m->t;
  if (t == "bewegen") {
    sys.Bewege(s, m->x, m->y);
  } else if (t == "maus") {
    sys.Maus(s, m->knopf, m->unten, m->x, m->y);
  } else if (t == "rad") {
    sys.Rad(std::clamp(m->dx, -radGrenze, radGrenze), std::clamp(m->dy, -radGrenze, radGrenze));
  } else if (t == "taste") {
    sys.Taste(m->code, m->unten);
  } else if (t == "text") {
    sys.Text(basis::Schneide(m->text, textGrenze));
  } else if (t == "loslassen") {
    sys.LasseAllesLos();
  } else if (t == "kombination") {
    if (auto r = sys.Kombination(m->name); !r) sendeSteuer(TextNachricht{"hinweis", r.error()});
  }
}

void Sitzung::schalteSteuerung(bool erlaubt) {
  if (!erlaubt) sys.LasseAllesLos();
  if (erlaubt && !sys.Rechte().Steuern) {
    sys.FrageSteuern();
    hinweis("Bitte erlauben Sie der Tandril die Bedienung in den Systemeinstellungen (Bedienungshilfen).");
    // A desktop that asks when the picture starts asks now.
    starteBild();
    return;
  }
  setze([&](Ansicht& v) { v.Steuern = erlaubt; });
  sendeSteuer(Steuerung{"steuerung", erlaubt});
  hinweis(erlaubt ? "Sie haben der Werkstatt die Steuerung erlaubt." : "Die Werkstatt kann jetzt nur noch zusehen.");
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    c = client;
  }
  if (c)
    aufgaben.Starte([this, c, erlaubt] { (void)c->Ereignis(ctx, "steuerung", basis::Objekt{{"erlaubt", erlaubt}}); });
}

}  // namespace tandril::sitzung
