/*
 * Plays the customer and the technician against the running program and checks each step by what
 * comes back. Buttons are found by colour in screenshots of the desktop, clicked through the
 * desktop, and the click counts once the program's error output shows the page's action. The
 * technician's side goes through its own object, joined to the program by one invitation. Starte
 * has to come before everything else in a session, then Verbinde. Waits that must ignore earlier
 * output take a line or frame count before they act.
 */
#include "wayland/programm.h"

#include <cstdio>

#include "techniker/aufbau.h"

namespace tandril::test {

Programm::Programm(WaylandUmgebung& u, const std::string& link) {
  auto env = u.Umgebung();
  env["TANDRIL_PROTOKOLL"] = "1";
  kind = std::make_unique<Kind>(std::vector<std::string>{Gebaut("app/tandril"), link}, env);
}

WaylandSitzung::~WaylandSitzung() {
  techniker.reset();
  programm.reset();
}

// Can be called again for a further session: the old technician and program are gone before the
// new program starts. The link and the key come from the same invitation, which brings both sides
// into one session. The caller's `dienst` and `schluessel` are overwritten, its other options
// stay.
void WaylandSitzung::Starte(techniker::Optionen o) {
  auto einladung = dienst_.NeueEinladung();
  techniker.reset();
  programm.reset();
  programm = std::make_unique<Programm>(umgebung_, einladung["links"]["programm"].get<std::string>());
  o.dienst = dienst_.Basis();
  o.schluessel = einladung["schluessel"];
  techniker = std::make_unique<techniker::Techniker>(o);
}

// Either side may be null when the test failed before or within Starte.
void WaylandSitzung::ZeigeProtokolle() {
  if (techniker) ZeigeProtokoll(*techniker);
  if (programm)
    for (const auto& z : programm->kind->Fehler()) std::fprintf(stderr, "programm: %s\n", z.substr(0, 200).c_str());
}

// The tallest band of rows with 60 pixels or more in the page's cyan (the button's label thins its rows),
// below the chosen option (a block in the option's tint). Until the page has the program's first view it
// shows its start screen, whose "Verbinden" is just as cyan but has no option above it.
std::optional<std::pair<int, int>> WaylandSitzung::HauptKnopf() {
  auto f = umgebung_.Fotografiere();
  if (!f) return std::nullopt;
  struct Band {
    int y0 = -1, y1 = -1, x0 = 0, x1 = 0;
  } bestes, jetzt;
  // Runs one row past the picture: that row counts no pixels, so a band touching the bottom edge
  // is closed and compared too.
  for (int y = 0; y <= f->hoehe; ++y) {
    int n = 0, a = f->breite, b = 0;
    for (int x = 0; y < f->hoehe && x < f->breite; ++x)
      if (auto c = f->Farbe(x, y); c[0] < 80 && c[1] > 160 && c[2] > 190) ++n, a = std::min(a, x), b = std::max(b, x);
    if (n >= 60) {
      if (jetzt.y0 < 0) jetzt = {y, y, a, b};
      jetzt.y1 = y, jetzt.x0 = std::min(jetzt.x0, a), jetzt.x1 = std::max(jetzt.x1, b);
      continue;
    }
    // Strictly taller, so the upper of two equal bands stays, and a band of a single row is not
    // taken.
    if (jetzt.y0 >= 0 && jetzt.y1 - jetzt.y0 > bestes.y1 - bestes.y0) bestes = jetzt;
    jetzt = {};
  }
  // Rows above the band with 200 or more pixels in the tint. Without a band y0 is -1, the loop
  // does not run and the check below fails.
  int gewaehlt = 0;
  for (int y = 0; y < bestes.y0; ++y) {
    int n = 0;
    for (int x = 0; x < f->breite; ++x)
      if (auto c = f->Farbe(x, y); Nahe({c[0], c[1], c[2]}, {0x0a, 0x1e, 0x2e}, 5)) ++n;
    gewaehlt += n >= 200;
  }
  if (bestes.y1 - bestes.y0 < 20 || gewaehlt < 30) {
    f->Speichere(Gebaut("artefakte/wayland_programm_knopf.png"));
    return std::nullopt;
  }
  // A band over x 400 to 879 and y 600 to 643 gives (639, 621).
  return std::pair{(bestes.x0 + bestes.x1) / 2, (bestes.y0 + bestes.y1) / 2};
}

std::expected<void, std::string> WaylandSitzung::Verbinde(bool nurSehen) {
  auto fehler = [](const char* t) { return std::unexpected(std::string(t)); };
  if (!programm->Zustand("einladung")) return fehler("no invitation view");
  std::optional<std::pair<int, int>> knopf;
  // Up to 50 pictures with 200 ms between them, since the view in the log may come before the page
  // has drawn it.
  for (int i = 0; i < 50 && !(knopf = HauptKnopf()); ++i) std::this_thread::sleep_for(200ms);
  if (!knopf) return fehler("the page shows no main button");
  // The result is not looked at here; a click that missed shows below, where `steuern` of the view
  // "warte" must be the opposite of `nurSehen`.
  if (nurSehen) umgebung_.Klicke(knopf->first - 100, knopf->second - 245);
  auto warte = klickeFuer(knopf->first, knopf->second, "erlauben") ? programm->Zustand("warte", 20s) : std::nullopt;
  if (!warte) {
    if (auto f = umgebung_.Fotografiere()) f->Speichere(Gebaut("artefakte/wayland_programm_zustimmung.png"));
    return fehler("the consent did not arrive");
  }
  if ((*warte)["steuern"] != !nurSehen) return fehler("the other option was chosen");
  if (!techniker->Biete()) return fehler("no offer");
  if (!programm->Zustand("aktiv", 30s)) return fehler("no active session");
  if (!techniker->WarteZustand(rtc::VerbindungsZustand::Connected, 20s)) return fehler("not connected");
  if (!techniker->WarteSteuer("hallo", 20s)) return fehler("no control channel");
  return {};
}

// The banner's button is cyan link text among the banner's yellow lines.
bool WaylandSitzung::KlickeBanner() {
  // looked for up to 10 s: on a busy machine the page may be slow to draw
  for (int versuch = 0; versuch < 20; ++versuch) {
    std::this_thread::sleep_for(500ms);
    auto f = umgebung_.Fotografiere();
    if (!f) return false;
    int y0 = -1, y1 = -1;
    for (int y = 0; y < f->hoehe; ++y) {
      int n = 0;
      for (int x = 0; x < f->breite; ++x)
        if (auto c = f->Farbe(x, y); c[0] > 230 && c[1] > 190 && c[2] < 110) ++n;
      // y0 keeps the first yellow row and y1 the last, so the lines of text between them count as
      // one banner.
      if (n >= 5) y1 = y, y0 = y0 < 0 ? y : y0;
    }
    long sx = 0, sy = 0, n = 0;
    for (int y = std::max(0, y0 - 5); y0 >= 0 && y < std::min(f->hoehe, y1 + 25); ++y)
      for (int x = 0; x < f->breite; ++x)
        if (auto c = f->Farbe(x, y); c[0] < 90 && c[1] > 180 && c[2] > 200) sx += x, sy += y, ++n;
    // Also catches a picture without yellow, where n is 0, before the division below.
    if (n < 20) {
      f->Speichere(Gebaut("artefakte/wayland_programm_banner.png"));
      continue;
    }
    // The mean position of the cyan pixels, which lies within the link text.
    return klickeFuer(static_cast<double>(sx) / n, static_cast<double>(sy) / n, "recht-fragen");
  }
  return false;
}

bool WaylandSitzung::klickeFuer(double x, double y, const std::string& aktion) {
  // Counted before the click, so a quick reaction is not missed and an earlier report of the same
  // action does not count.
  auto ab = programm->Zeilen();
  const std::string marke = R"(Oberfläche: {"a":")" + aktion + '"';
  return umgebung_.Klicke(x, y) &&
         programm->kind->WarteAufFehler([&](const std::string& z) { return z.find(marke) != std::string::npos; }, 20s, ab);
}

bool WaylandSitzung::BeendeBeimDienst() {
  auto zeile = programm->Zeilen();
  return techniker->SetzeDienstZustand("BEENDET") && programm->Zustand("beendet", 20s, zeile).has_value();
}

// Empty both when an input could not be sent and when the window reported no click. x and y are
// fractions of the screen: (0.25, 0.5) on 1024x768 is reported as 256,384.
std::optional<std::string> WaylandSitzung::TechnikerKlick(Kind& fenster, double x, double y) {
  auto ab = fenster.Ausgabe().size();
  for (bool unten : {true, false})
    if (!techniker->Eingabe({{"t", "maus"}, {"knopf", 0}, {"unten", unten}, {"x", x}, {"y", y}})) return std::nullopt;
  return fenster.WarteAufAusgabe([](const std::string& z) { return z.starts_with(R"({"klick")"); }, 10s, ab);
}

bool WaylandSitzung::KlickeSchalter() {
  auto spur = [](std::array<int, 3> c) {
    return Nahe({c[0], c[1], c[2]}, {0x10, 0xb9, 0x81}, 10) || Nahe({c[0], c[1], c[2]}, {0x33, 0x41, 0x55}, 10);
  };
  for (int versuch = 0; versuch < 20; ++versuch) {  // as the banner's button
    auto f = umgebung_.Fotografiere();
    if (!f) return false;
    // the track (38 x 22, its knob inside): the box of its colour around a pixel of it
    std::optional<std::pair<int, int>> mitte;
    // Scans row by row, so the first hit lies on the top row of its shape; the box therefore grows
    // down and to both sides, but not up.
    for (int y = 0; y < f->hoehe && !mitte; ++y)
      for (int x = 0; x < f->breite && !mitte; ++x) {
        if (!spur(f->Farbe(x, y))) continue;
        int x0 = x, x1 = x, y1 = y;
        for (int v = y; v < std::min(f->hoehe, y + 30); ++v)
          for (int u = std::max(0, x - 30); u < std::min(f->breite, x + 50); ++u)
            if (spur(f->Farbe(u, v))) x0 = std::min(x0, u), x1 = std::max(x1, u), y1 = std::max(y1, v);
        // The differences are one less than the size: a 38 x 22 track gives 37 and 21. Other
        // shapes in these colours fall outside the ranges and the scan goes on.
        if (x1 - x0 >= 30 && x1 - x0 <= 42 && y1 - y >= 16 && y1 - y <= 26) mitte = std::pair{(x0 + x1) / 2, (y + y1) / 2};
      }
    if (!mitte) {
      f->Speichere(Gebaut("artefakte/wayland_programm_schalter.png"));
      std::this_thread::sleep_for(500ms);
      continue;
    }
    return klickeFuer(mitte->first, mitte->second, "steuerung");
  }
  return false;
}

bool WaylandSitzung::KlickeInsFenster(Farbe hintergrund) {
  auto f = umgebung_.Fotografiere();
  if (!f) return false;
  int x0 = f->breite, x1 = -1, y0 = f->hoehe;
  for (int y = 0; y < f->hoehe; ++y)
    for (int x = 0; x < f->breite; ++x) {
      auto c = f->Farbe(x, y);
      if (Nahe({c[0], c[1], c[2]}, hintergrund, 40)) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y);
    }
  // Nothing found leaves x1 at -1 and gives false.
  return x1 > x0 && umgebung_.Klicke((x0 + x1) / 2.0, y0 + 10);
}

// A failed ASSERT leaves the later members null, which TearDown has to cope with.
void ProgrammAufDemDesktop::Starte(std::vector<std::string> monitore, WaylandOptionen o) {
  umgebung = std::make_unique<WaylandUmgebung>(std::move(monitore), o);
  ASSERT_EQ(umgebung->Fehler(), "");
  links = umgebung->Fenster("#d02010", 0);
  ASSERT_TRUE(links);
  rechts = umgebung->Fenster("#1030c0", 1);
  ASSERT_TRUE(rechts);
  dienst = std::make_unique<testhilfe::DienstProzess>();
  sitzung = std::make_unique<WaylandSitzung>(*umgebung, *dienst);
}

void ProgrammAufDemDesktop::TearDown() {
  if (HasFailure() && sitzung) sitzung->ZeigeProtokolle();
  // and what the test windows saw (a click meant for the page may have landed on one)
  if (HasFailure())
    for (Kind* f : {links, rechts})
      for (const auto& z : f ? f->Ausgabe() : std::vector<std::string>{}) std::fprintf(stderr, "fenster: %s\n", z.c_str());
  // The session holds references to the desktop and the service, so it goes first; its logs are
  // printed above while its processes still exist.
  sitzung.reset();
  dienst.reset();
  umgebung.reset();
}

// The width tells the monitors apart (1280 and 1024 in the GNOME tests), and `ab` excludes frames
// completed before a switch.
std::optional<plattform::Bild> WaylandSitzung::Bild(int breite, std::uint64_t ab, std::chrono::milliseconds zeit) {
  if (!techniker->WarteBild([&](const techniker::BildStand& s) { return s.frames > ab && s.breite == breite; }, zeit))
    return std::nullopt;
  auto b = techniker->Bildinhalt();
  if (!b) return std::nullopt;
  return *b;
}

}  // namespace tandril::test
