// Remote input on the "eingabe" channel, honoured only while the customer allows control, and the
// customer's control switch.
#include <algorithm>
#include <limits>

#include "basis/text.h"
#include "sitzung/nachrichten.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {

namespace {

constexpr std::size_t textGrenze = 4000;
constexpr double radGrenze = 2000;
constexpr std::size_t freigabeReserve = 1000;  // releases that may wait beyond the input queue's bound

// What the customer and the technician read when the desktop shares the screen without control.
constexpr const char* steuerungAus =
    "Die Werkstatt kann Maus und Tastatur nicht benutzen: Im Dialog Ihres Desktops war „Fernsteuerung erlauben“ "
    "ausgeschaltet. Mit „Erneut fragen“ fragt Ihr Desktop noch einmal.";
constexpr const char* steuerungAusTechniker =
    "Der Kunde hat die Fernsteuerung an seinem Desktop nicht erlaubt: Maus und Tastatur kommen nicht an.";
constexpr const char* keineSteuerung =
    "Ihr Desktop lässt keine Fernsteuerung zu: Die Werkstatt kann Ihren Bildschirm sehen, aber Maus und Tastatur nicht "
    "benutzen.";
constexpr const char* keineSteuerungTechniker =
    "Der Desktop des Kunden bietet keine Fernsteuerung an (kein RemoteDesktop-Portal): Sie können nur zusehen.";
constexpr const char* desktopFragt =
    "Ihr Desktop fragt jetzt, ob die Werkstatt Maus und Tastatur benutzen darf: Schalten Sie in seinem Dialog "
    "„Fernsteuerung erlauben“ ein.";
constexpr const char* einstellungen =
    "Bitte erlauben Sie der Tandril die Bedienung in den Systemeinstellungen (Bedienungshilfen).";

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

namespace {

// A message that lets go: "loslassen", or a key or button released ("unten" false or missing).
bool istFreigabe(const Eingabe& m) { return m.t == "loslassen" || ((m.t == "taste" || m.t == "maus") && !m.unten); }

}  // namespace

void Sitzung::nimmEingabe(std::string daten) {
  auto arbeit = [this](std::string d) { return [this, d = std::move(d)] { eingabeNachricht(d); }; };
  if (eingabeReihe.Gib(arbeit(daten))) {
    letzteIstFreigabe = false;
    return;
  }
  // The queue is full: presses, moves and the rest are dropped, releases wait beyond the bound so that no
  // key stays down. Should even that room be full, everything remote input holds is released once the
  // queue has worked through what came before the lost release.
  auto m = basis::Dekodiere<Eingabe>(daten);
  if (!m || !istFreigabe(*m)) return;
  if (eingabeReihe.Gib(arbeit(std::move(daten)), freigabeReserve)) {
    letzteIstFreigabe = false;
  } else if (!letzteIstFreigabe.exchange(true)) {  // unless the last one queued releases everything already
    eingabeReihe.Gib([this] { lasseEingabenLos(); }, std::numeric_limits<std::size_t>::max());
  }
}

void Sitzung::lasseEingabenLos() {
  std::lock_guard e(eingabeMu);
  sys.LasseAllesLos();
}

void Sitzung::eingabeNachricht(const std::string& daten) {
  // Held from the check to the platform call: once control is withdrawn, no input handled afterwards
  // reaches the platform, and the release that follows the withdrawal comes after the last one that did.
  std::lock_guard e(eingabeMu);
  if (vorbei() || !darfSteuern()) return;  // input that waited behind the session's end is not carried out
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
    // Asked before every character: nothing is typed once control is withdrawn or the session ends.
    auto r = sys.Text(basis::Schneide(m->text, textGrenze), [this] { return !vorbei() && darfSteuern(); });
    if (!r) sendeSteuer(TextNachricht{"hinweis", r.error()});
  } else if (t == "loslassen") {
    sys.LasseAllesLos();
  } else if (t == "kombination") {
    if (auto r = sys.Kombination(m->name); !r) antworte(TextNachricht{"hinweis", r.error()});
  }
}

void Sitzung::schalteSteuerung(bool erlaubt) {
  bool fragtDesktop = false;
  if (auto r = sys.Rechte(); erlaubt && !r.Steuern) {
    switch (r.Weg) {
      case plattform::Steuerweg::Keiner:
        hinweis(keineSteuerung);
        return;
      case plattform::Steuerweg::Einstellungen:
        sys.FrageSteuern();
        hinweis(einstellungen);
        return;
      case plattform::Steuerweg::Dialog:
        // The desktop asks in its dialog when the picture starts anew; the customer's choice stands
        // meanwhile, as with the consent. Left off there again, the check at the first picture says so.
        sys.FrageSteuern();
        fragtDesktop = true;
        break;
    }
  }
  setze([&](Ansicht& v) { v.Steuern = erlaubt; });
  // Withdrawn: the permission is gone first, then everything remote input holds is released, so nothing
  // pressed in between stays down.
  if (!erlaubt) lasseEingabenLos();
  sendeSteuer(Steuerung{"steuerung", erlaubt});
  hinweis(erlaubt ? "Sie haben der Werkstatt die Steuerung erlaubt." : "Die Werkstatt kann jetzt nur noch zusehen.");
  if (fragtDesktop) {
    hinweis(desktopFragt);
    starteBild();
  }
  std::shared_ptr<vl::Client> c;
  {
    std::lock_guard l(mu);
    c = client;
  }
  if (c)
    aufgaben.Starte([this, c, erlaubt] { (void)c->Ereignis(ctx, "steuerung", basis::Objekt{{"erlaubt", erlaubt}}); });
}

void Sitzung::pruefeSteuerrecht() {
  if (!darfSteuern()) return;
  auto r = sys.Rechte();
  if (r.Steuern) return;
  if (r.Weg != plattform::Steuerweg::Keiner) {
    sendeSteuer(TextNachricht{"hinweis", steuerungAusTechniker});
    hinweis(steuerungAus);
    return;
  }
  // Nothing to ask for: the customer's switch shows what is possible.
  setze([](Ansicht& v) { v.Steuern = false; });
  sendeSteuer(TextNachricht{"hinweis", keineSteuerungTechniker});
  sendeSteuer(Steuerung{"steuerung", false});
  hinweis(keineSteuerung);
}

}  // namespace tandril::sitzung
