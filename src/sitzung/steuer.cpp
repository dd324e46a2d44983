// The control channel "steuer": greeting, keep-alive, chat, clipboard, picture settings, the hardware
// question, the end, and the routing of the file transfer's messages.
#include "basis/text.h"
#include "rtc/kanal.h"
#include "sitzung/nachrichten.h"
#include "sitzung/sitzung.h"

namespace tandril::sitzung {

namespace {

constexpr std::size_t chatGrenze = 2000;
constexpr std::size_t ablageGrenze = 100000;
// What may wait on the control channel: a few of its largest messages (the stack closes it at 16 MiB).
constexpr std::uint64_t steuerPuffer = 1 << 20;

struct Eingehend {
  std::string t, id, stufe, text;
  double ts = 0;
};
struct NurTyp {
  std::string t;
};
struct Hallo {
  std::string t = "hallo";
  std::string version, system, rechner;
  std::optional<std::vector<plattform::Bildschirm>> bildschirme;
  std::string bildschirm;
  bool steuern = false;
};
struct Pong {
  std::string t = "pong";
  double ts = 0;
};

// The clipboard message with as much of `text` as the channel carries: JSON escapes (\u003c for "<",
// \u0001 for a control character) can make the message up to six times as long as the text, so such a
// text is cut further, after its last character that still fits.
std::string ablageNachricht(const std::string& text) {
  auto kodiert = [](std::string_view t) { return basis::Kodiere(TextNachricht{"zwischenablage", std::string(t)}); };
  std::string nachricht = kodiert(text);
  if (nachricht.size() <= rtc::kGroessteNachricht) return nachricht;
  const std::string gueltig = basis::GueltigesUtf8(text);
  std::vector<std::size_t> grenzen;  // where a character begins, and the end
  for (std::size_t i = 0; i < gueltig.size(); ++i)
    if ((static_cast<unsigned char>(gueltig[i]) & 0xC0) != 0x80) grenzen.push_back(i);
  grenzen.push_back(gueltig.size());
  // The text up to grenzen[passt] fits, up to grenzen[zuViel] it does not.
  std::size_t passt = 0, zuViel = grenzen.size() - 1;
  while (zuViel - passt > 1) {
    std::size_t mitte = passt + (zuViel - passt) / 2;
    (kodiert(std::string_view(gueltig).substr(0, grenzen[mitte])).size() <= rtc::kGroessteNachricht ? passt : zuViel) =
        mitte;
  }
  return kodiert(std::string_view(gueltig).substr(0, grenzen[passt]));
}

}  // namespace

}  // namespace tandril::sitzung

namespace tandril::basis {
using namespace tandril::sitzung;
template <>
struct Felder<Eingehend> {
  static constexpr auto liste = std::tuple{feld("t", &Eingehend::t), feld("id", &Eingehend::id),
                                           feld("stufe", &Eingehend::stufe), feld("text", &Eingehend::text),
                                           feld("ts", &Eingehend::ts)};
};
template <>
struct Felder<NurTyp> {
  static constexpr auto liste = std::tuple{feld("t", &NurTyp::t)};
};
template <>
struct Felder<Hallo> {
  static constexpr auto liste =
      std::tuple{feld("t", &Hallo::t),           feld("version", &Hallo::version),
                 feld("system", &Hallo::system), feld("rechner", &Hallo::rechner),
                 feld("bildschirme", &Hallo::bildschirme), feld("bildschirm", &Hallo::bildschirm),
                 feld("steuern", &Hallo::steuern)};
};
template <>
struct Felder<Pong> {
  static constexpr auto liste = std::tuple{feld("t", &Pong::t), feld("ts", &Pong::ts)};
};
}  // namespace tandril::basis

namespace tandril::sitzung {

bool Sitzung::sendeSteuer(const std::string& json) {
  std::shared_ptr<rtc::DatenKanal> k;
  {
    std::lock_guard l(mu);
    k = steuer;
  }
  // What waits on the channel stays far below the amount at which the stack closes it; beyond that
  // bound a message is dropped, as without a channel.
  return k && k->GepufferteMenge() + json.size() <= steuerPuffer && k->SendeText(json);
}

void Sitzung::antworte(const std::string& art, std::string json) {
  switch (antworten.Nimm(art, json, basis::Uhr::now())) {
    case AntwortDrossel::Weg::Jetzt:
      sendeSteuer(json);
      break;
    case AntwortDrossel::Weg::Wartet:
      break;
    case AntwortDrossel::Weg::WartetOhneTask:
      aufgaben.Starte([this] { sendeWartendeAntworten(); });  // refused only when the session goes
      break;
  }
}

void Sitzung::sendeWartendeAntworten() {
  for (;;) {
    auto f = antworten.Hole(basis::Uhr::now());
    for (const auto& n : f.nachrichten) sendeSteuer(n);
    if (!f.wieder) return;
    if (ctx.Warte(std::chrono::ceil<basis::Dauer>(*f.wieder - basis::Uhr::now()))) return;  // the session ended
  }
}

std::string Sitzung::waehleSchirm() {
  {
    std::lock_guard l(mu);
    if (!schirm.empty()) return schirm;
  }
  auto liste = sys.Bildschirme();
  if (!liste || liste->empty()) return "";
  // The first screen, then every later one marked as main: the (last) main screen wins.
  std::string wahl = (*liste)[0].ID;
  for (std::size_t i = 1; i < liste->size(); ++i)
    if ((*liste)[i].Haupt) wahl = (*liste)[i].ID;
  std::lock_guard l(mu);
  if (schirm.empty()) schirm = wahl;
  return schirm;
}

void Sitzung::hallo() {
  Hallo h;
  h.version = version;
  h.system = sys.Name() + " " + sys.Version();
  h.rechner = sys.Rechnername();
  if (auto liste = sys.Bildschirme()) h.bildschirme = std::move(*liste);
  h.bildschirm = waehleSchirm();
  {
    std::lock_guard l(mu);
    h.steuern = a.Steuern;
  }
  sendeSteuer(h);
}

void Sitzung::steuerNachricht(const std::string& daten) {
  // Messages that waited behind the technician's "ende" (or any end) are not handled.
  if (vorbei()) return;
  auto typ = basis::Dekodiere<NurTyp>(daten);
  if (!typ) return;
  if (typ->t.starts_with("datei-")) {
    dateiSteuer(daten);
    return;
  }
  auto m = basis::Dekodiere<Eingehend>(daten);
  if (!m) return;
  const std::string& t = m->t;
  if (t == "chat") {
    std::string_view text = basis::Trimme(m->text);
    if (text.empty()) return;
    // The end may come while this line is on its way: then it is not shown.
    if (setzeVorEnde(mitZeile("werkstatt", basis::Schneide(text, chatGrenze)))) nachVorn();
  } else if (t == "ende") {
    endeVonDort("Die Werkstatt hat die Sitzung beendet und hat keinen Zugriff mehr.");
  } else if (t == "ping") {
    antworte(Pong{"pong", m->ts});
  } else if (t == "vollbild") {
    vollbild();
  } else if (t == "qualitaet") {
    if (m->stufe != "auto" && m->stufe != "scharf" && m->stufe != "schnell") return;
    {
      std::lock_guard l(mu);
      stufe = m->stufe;
    }
    starteBild();
  } else if (t == "bildschirm") {
    {
      std::lock_guard l(mu);
      schirm = m->id;
    }
    starteBild();
  } else if (t == "hardware-start") {
    hardwareFrage();
  } else if (t == "zwischenablage") {
    if (m->text.empty() || !darfSteuern()) return;
    switch (sys.SetzeZwischenablage(basis::Schneide(m->text, ablageGrenze))) {
      case plattform::Ablage::Gelegt:
        hinweis("Die Werkstatt hat Text in Ihre Zwischenablage gelegt.");
        break;
      case plattform::Ablage::BeiFokus:
        hinweis(
            "Die Werkstatt hat Ihnen Text für die Zwischenablage geschickt. Er liegt dort, sobald Sie in das Fenster "
            "der Tandril klicken.");
        break;
      case plattform::Ablage::Fehlgeschlagen:
        hinweis("Der Text der Werkstatt ließ sich nicht in Ihre Zwischenablage legen.");
        break;
    }
  }
}

void Sitzung::chat(const std::string& roh) {
  std::string_view text = basis::Trimme(roh);
  if (text.empty()) return;
  std::string gekuerzt = basis::Schneide(text, chatGrenze);
  zeile("kunde", gekuerzt);
  sendeSteuer(TextNachricht{"chat", gekuerzt});
}

void Sitzung::sendeZwischenablage() {
  std::string text = sys.Zwischenablage();
  if (text.empty()) {
    hinweis("Ihre Zwischenablage ist leer.");
    return;
  }
  if (!sendeSteuer(ablageNachricht(basis::Schneide(text, ablageGrenze)))) {
    hinweis("Ihre Zwischenablage ließ sich nicht an die Werkstatt schicken.");
    return;
  }
  hinweis("Ihre Zwischenablage wurde an die Werkstatt geschickt.");
}

bool Sitzung::darfSteuern() {
  std::lock_guard l(mu);
  return a.Steuern && a.Zustand == zustand::Aktiv;
}

}  // namespace tandril::sitzung
