#include "datei/empfang.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "basis/log.h"
#include "basis/text.h"
#include "datei/name.h"
#include "datei/verknuepfung.h"

namespace tandril::datei {

namespace intern {
Verknuepfe verknuepfe = [](const char* alt, const char* neu) { return ::linkat(AT_FDCWD, alt, AT_FDCWD, neu, 0); };
}  // namespace intern

namespace {

constexpr int varianten = 9999;
constexpr std::string_view zuGross = "Die Datei ist zu groß.";
constexpr std::string_view keinName = "Im Ordner Downloads ist kein freier Name zu finden.";
constexpr std::string_view zuViel = "Es kamen mehr Daten an als angekündigt.";
constexpr std::string_view unvollstaendig = "Die Datei kam nicht vollständig an.";
constexpr std::string_view falscheSumme = "Die Prüfsumme stimmt nicht. Die Datei wurde unterwegs beschädigt.";

// What the customer and the technician read for an error of the file system: a German sentence about the
// Downloads folder, without the local path.
std::string fehlerText(int fehler) {
  switch (fehler) {
    case ENOSPC:
    case EDQUOT: return "Im Ordner Downloads ist nicht genug Platz frei.";
    case EACCES:
    case EPERM: return "F\u00fcr den Ordner Downloads fehlt die Berechtigung zum Schreiben.";
    case ENAMETOOLONG: return "Der Dateiname ist f\u00fcr den Ordner Downloads zu lang.";
    case EROFS: return "Der Ordner Downloads ist schreibgesch\u00fctzt.";
    case ENOENT: return "Den Ordner Downloads gibt es nicht.";
    case ENOTDIR: return "An der Stelle des Ordners Downloads liegt eine Datei.";
    case EIO: return "Der Datentr\u00e4ger des Ordners Downloads meldet einen Fehler.";
    default: return "Im Ordner Downloads lie\u00df sich nicht schreiben (Systemfehler " + std::to_string(fehler) + ").";
  }
}

// An error of the file system: the German sentence for the caller, the details for the log.
std::unexpected<std::string> systemFehler(std::string_view op, const std::string& pfad, int fehler) {
  basis::Log("Empfang: " + std::string(op) + " " + pfad + ": " + std::system_category().message(fehler));
  return std::unexpected(fehlerText(fehler));
}

std::unexpected<std::string> fehler(std::string_view text) { return std::unexpected(std::string(text)); }

std::string verbinde(const std::string& ordner, const std::string& name) {
  return (std::filesystem::path(ordner) / name).string();
}

bool istOrdner(const std::string& pfad) {
  struct stat st;
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder with all missing parents, each with mode 0755.
std::expected<void, std::string> legeAn(const std::string& ordner) {
  if (istOrdner(ordner)) return {};
  std::filesystem::path bisher;
  for (const auto& teil : std::filesystem::path(ordner)) {
    bisher /= teil;
    const std::string p = bisher.string();
    if (::mkdir(p.c_str(), 0755) != 0) {
      const int e = errno;
      if (!istOrdner(p)) return systemFehler("mkdir", p, e == EEXIST ? ENOTDIR : e);
    }
  }
  return {};
}

std::string hex(const unsigned char* daten, unsigned int n) {
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string r;
  for (unsigned int i = 0; i < n; ++i) {
    r += ziffern[daten[i] >> 4];
    r += ziffern[daten[i] & 0xF];
  }
  return r;
}

bool gleichOhneGross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto klein = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (klein(a[i]) != klein(b[i])) return false;
  return true;
}

}  // namespace

void Empfang::HashFrei::operator()(evp_md_ctx_st* h) const { EVP_MD_CTX_free(h); }

std::expected<Empfang, std::string> NeuerEmpfang(const std::string& ordner, const std::string& name,
                                                 std::int64_t groesse) {
  if (groesse < 0 || groesse > GroessteDatei) return fehler(zuGross);
  if (auto ok = legeAn(ordner); !ok) return std::unexpected(ok.error());

  std::unique_ptr<evp_md_ctx_st, Empfang::HashFrei> h(EVP_MD_CTX_new());
  if (!h || EVP_DigestInit_ex(h.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 nicht verfügbar"));

  for (int i = 1; i <= varianten; ++i) {
    const std::string teil = verbinde(ordner, Variante(name, i) + ".teil");
    // Created new, never through a link: a left-over partial file or a link placed here is skipped.
    const int f = ::open(teil.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f < 0) {
      if (errno == EEXIST) continue;
      return systemFehler("open", teil, errno);
    }
    Empfang e;
    e.ordner_ = ordner;
    e.name_ = name;
    e.teil_ = teil;
    e.groesse_ = groesse;
    e.f_ = f;
    e.h_ = std::move(h);
    return e;
  }
  return fehler(keinName);
}

Empfang::Empfang(Empfang&& anderer) noexcept
    : ordner_(std::move(anderer.ordner_)),
      name_(std::move(anderer.name_)),
      teil_(std::exchange(anderer.teil_, {})),
      groesse_(anderer.groesse_),
      fertig_(anderer.fertig_),
      f_(std::exchange(anderer.f_, -1)),
      h_(std::move(anderer.h_)) {}

Empfang& Empfang::operator=(Empfang&& anderer) noexcept {
  if (this != &anderer) {
    Verwirf();
    ordner_ = std::move(anderer.ordner_);
    name_ = std::move(anderer.name_);
    teil_ = std::exchange(anderer.teil_, {});
    groesse_ = anderer.groesse_;
    fertig_ = anderer.fertig_;
    f_ = std::exchange(anderer.f_, -1);
    h_ = std::move(anderer.h_);
  }
  return *this;
}

Empfang::~Empfang() { Verwirf(); }

std::expected<void, std::string> Empfang::Schreibe(std::span<const std::byte> daten) {
  if (daten.size() > static_cast<std::uint64_t>(groesse_ - fertig_)) return fehler(zuViel);
  if (f_ < 0) return systemFehler("write", teil_, EBADF);
  const auto* p = reinterpret_cast<const char*>(daten.data());
  std::size_t rest = daten.size();
  while (rest > 0) {
    const ssize_t n = ::write(f_, p, rest);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFehler("write", teil_, errno);
    }
    p += n;
    rest -= static_cast<std::size_t>(n);
  }
  // Hashing on the way: the digest is ready with the last byte, no second pass over the file.
  if (EVP_DigestUpdate(h_.get(), daten.data(), daten.size()) != 1)
    return std::unexpected(std::string("SHA-256 fehlgeschlagen"));
  fertig_ += static_cast<std::int64_t>(daten.size());
  return {};
}

std::expected<void, std::string> Empfang::Schreibe(std::span<const std::uint8_t> daten) {
  return Schreibe(std::as_bytes(daten));
}

std::expected<void, std::string> Empfang::Schreibe(std::string_view daten) {
  return Schreibe(std::as_bytes(std::span(daten.data(), daten.size())));
}

std::expected<std::string, std::string> Empfang::Abschliessen(std::string_view sha256) {
  // A finished record has no partial file any more: nothing to delete, and a name reused by another
  // reception meanwhile must not be touched.
  if (f_ < 0) return systemFehler("close", teil_, EINVAL);
  const std::string teil = std::exchange(teil_, {});
  auto loesche = [&] { ::unlink(teil.c_str()); };
  if (::close(std::exchange(f_, -1)) != 0) {
    const int e = errno;
    loesche();
    return systemFehler("close", teil, e);
  }
  if (fertig_ != groesse_) {
    loesche();
    return fehler(unvollstaendig);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int laenge = 0;
  const bool ok = EVP_DigestFinal_ex(h_.get(), digest, &laenge) == 1;
  h_.reset();
  if (!ok || !gleichOhneGross(hex(digest, laenge), basis::Trimme(sha256))) {
    loesche();
    return fehler(falscheSumme);
  }

  for (int j = 1; j <= varianten; ++j) {
    const std::string ziel = verbinde(ordner_, Variante(name_, j));
    if (intern::verknuepfe(teil.c_str(), ziel.c_str()) == 0) {
      loesche();
      return ziel;
    }
    if (errno == EEXIST) continue;
    // No hard links here (for instance FAT): look without following links, then a rename that never
    // replaces what may have appeared in between.
    struct stat st;
    if (::lstat(ziel.c_str(), &st) == 0) continue;
    if (::renameat2(AT_FDCWD, teil.c_str(), AT_FDCWD, ziel.c_str(), RENAME_NOREPLACE) == 0) return ziel;
    if (errno == EEXIST) continue;
    const int e = errno;
    loesche();
    return systemFehler("rename", teil, e);
  }
  loesche();
  return fehler(keinName);
}

void Empfang::Verwirf() {
  if (f_ >= 0) {
    // The name is deleted only while it still leads to this file: it may have been removed already (a
    // cancel does that at once, while a slow write still holds the file) and taken by another reception.
    struct stat offen, name;
    if (!teil_.empty() && ::fstat(f_, &offen) == 0 && ::lstat(teil_.c_str(), &name) == 0 &&
        offen.st_dev == name.st_dev && offen.st_ino == name.st_ino)
      ::unlink(teil_.c_str());
    ::close(std::exchange(f_, -1));
  }
  teil_.clear();
  h_.reset();
}

}  // namespace tandril::datei
