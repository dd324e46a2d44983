/*
 * Makes up for what KDE's portal leaves out: it places streams that came without a position on
 * their outputs, and turns a pointer position on one stream into motions counted from the last
 * stream. The second step builds on the first, since it needs the positions of both streams.
 */
#include "plattform/linux/wayland/kde.h"

#include <algorithm>

namespace tandril::plattform::wayland {

namespace {

constexpr std::string_view kwinStrom = "kwin-screencast-";

void setze(Strom& s, const Ausgang& a) {
  s.x = a.x;
  s.y = a.y;
  // A size the portal gave is kept; the output's mode fills in a missing one.
  if (s.breite <= 0) {
    s.breite = a.breite;
    s.hoehe = a.hoehe;
  }
  s.lage = true;
}

}  // namespace

void Ordne(std::vector<Strom>& stroeme, const std::map<std::uint32_t, std::string>& namen,
           const std::vector<Ausgang>& ausgaenge) {
  // An output is given away once, or two monitors of equal size would get the same position. Those
  // where a placed stream already lies are taken from the start.
  std::vector<bool> vergeben(ausgaenge.size(), false);
  for (const auto& s : stroeme)
    if (s.lage)
      for (std::size_t i = 0; i < ausgaenge.size(); ++i)
        vergeben[i] = vergeben[i] || (ausgaenge[i].x == s.x && ausgaenge[i].y == s.y);
  // By name first: it says which output a stream shows, whatever the order.
  for (auto& s : stroeme) {
    auto n = namen.find(s.knoten);
    if (s.lage || !s.monitor || n == namen.end() || !n->second.starts_with(kwinStrom)) continue;
    std::string_view ausgang = std::string_view(n->second).substr(kwinStrom.size());
    for (std::size_t i = 0; i < ausgaenge.size(); ++i)
      if (!vergeben[i] && !ausgaenge[i].name.empty() && ausgaenge[i].name == ausgang) {
        setze(s, ausgaenge[i]);
        vergeben[i] = true;
        break;
      }
  }
  // The rest by size, in order.
  for (auto& s : stroeme) {
    if (s.lage || !s.monitor) continue;
    for (std::size_t i = 0; i < ausgaenge.size(); ++i)
      if (!vergeben[i] && ausgaenge[i].breite == s.breite && ausgaenge[i].hoehe == s.hoehe) {
        setze(s, ausgaenge[i]);
        vergeben[i] = true;
        break;
      }
  }
}

bool ZeigerVomLetztenStrom(const std::string& desktop, std::uint32_t version) {
  // Plasma 6 brings version 2 of the interface.
  return version < 2 && (desktop == "KDE" || desktop.starts_with("KDE:") || desktop.find(":KDE") != std::string::npos);
}

Zeigerweg WegZumZeiger(const std::vector<Strom>& stroeme, std::uint32_t knoten, double x, double y) {
  auto s = std::ranges::find_if(stroeme, [&](const Strom& s) { return s.knoten == knoten; });
  if (stroeme.empty() || s == stroeme.end() || !s->lage || !stroeme.back().lage) return {x, y};
  const Strom& letzter = stroeme.back();
  // With the stream at x = 0 and the last one at 1920, x = 100 gives ax = -1820; cx is clamped to
  // 0 and dx = -1820 makes up the rest.
  const double ax = s->x + x - letzter.x, ay = s->y + y - letzter.y;
  const double cx = std::clamp(ax, 0.0, std::max(0, letzter.breite - 1) * 1.0);
  const double cy = std::clamp(ay, 0.0, std::max(0, letzter.hoehe - 1) * 1.0);
  return {cx, cy, ax - cx, ay - cy};
}

}  // namespace tandril::plattform::wayland
