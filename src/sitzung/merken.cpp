// The remembered invitation: a checked link is kept for 30 minutes, so that a start without a link
// resumes it. One small JSON file in the user's configuration folder, owner-only, replaced whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "basis/json.h"
#include "basis/umgebung.h"
#include "basis/zeit.h"
#include "sitzung/sitzung.h"
#include "sitzung/zeiten.h"

namespace tandril::sitzung {

namespace {

struct Gemerkt {
  std::string link;
  std::string bis;
};

}  // namespace

}  // namespace tandril::sitzung

template <>
struct tandril::basis::Felder<tandril::sitzung::Gemerkt> {
  using G = tandril::sitzung::Gemerkt;
  static constexpr auto liste = std::tuple{feld("link", &G::link), feld("bis", &G::bis)};
};

namespace tandril::sitzung {

std::string Sitzung::merkPfad() {
  std::string ordner = basis::Umgebung("XDG_CONFIG_HOME");
  if (ordner.empty() || ordner.front() != '/') {
    std::string heim = basis::Umgebung("HOME");
    if (heim.empty()) return "";
    ordner = heim + "/.config";
  }
  return ordner + "/Velkor Tandril/einladung.json";
}

void Sitzung::merkeLink(const std::string& text) {
  std::string pfad = merkPfad();
  if (pfad.empty()) return;
  std::filesystem::path datei(pfad);
  std::error_code f;
  std::filesystem::create_directories(datei.parent_path().parent_path(), f);
  ::mkdir(datei.parent_path().c_str(), 0700);  // an existing folder is kept as it is
  auto bis = std::chrono::system_clock::now() + zeiten::Merken();
  std::string inhalt = basis::Kodiere(Gemerkt{text, basis::Rfc3339(bis, true)});
  // Written beside the target and renamed over it, so a reader never sees half a file.
  std::string temp = pfad + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // owner-only (0600)
  if (fd < 0) return;
  bool gut = ::write(fd, inhalt.data(), inhalt.size()) == static_cast<ssize_t>(inhalt.size());
  gut = ::fsync(fd) == 0 && gut;
  ::close(fd);
  if (!gut || ::rename(temp.c_str(), pfad.c_str()) != 0) ::unlink(temp.c_str());
}

void Sitzung::vergissLink() {
  std::string pfad = merkPfad();
  if (!pfad.empty()) ::unlink(pfad.c_str());
}

std::string Sitzung::GemerkterLink() {
  std::string pfad = merkPfad();
  if (pfad.empty()) return "";
  std::ifstream ein(pfad, std::ios::binary);
  if (!ein) return "";
  std::stringstream inhalt;
  inhalt << ein.rdbuf();
  if (ein.bad()) return "";
  auto g = basis::Dekodiere<Gemerkt>(inhalt.str());
  if (g) {
    auto bis = basis::LiesRfc3339(g->bis);
    if (bis && std::chrono::system_clock::now() <= *bis) return g->link;
  }
  vergissLink();
  return "";
}

}  // namespace tandril::sitzung
