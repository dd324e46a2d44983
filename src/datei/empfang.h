// Receiving one file into a folder (the Downloads folder) without trusting its name or its bytes.
//
//   auto e = NeuerEmpfang(downloads, SaubererName(angebotenerName), groesse);   // opens "<name>.teil"
//   e->Schreibe(stueck) ...                                                    // appends and hashes
//   auto pfad = e->Abschliessen(sha256Hex);   // or e->Verwirf()
//
// The data goes to a partial file "<name>.teil" (or "<name> (2).teil", ...), created new and never through
// a link, so a left-over partial file or a link placed there is never reused or written through. At the end
// the digest is checked and the file takes the first free name among "<name>", "<name> (2)", ... by a hard
// link, or, where hard links fail, by a rename that never replaces. No existing file in the folder is ever
// overwritten or changed.
//
// Errors are German sentences for the customer and the technician, also for errors of the file system
// (disk full, no permission, name too long, read-only, folder missing: without the local path, whose
// details go to the log); callers show or send them unchanged.
//
// Threads: an Empfang is not safe for concurrent use; its owner serialises every call (for example under
// the lock that guards the transfer). Different Empfang objects, also for the same name in the same folder,
// may be used from different threads at the same time: each gets a partial file and a final name of its
// own. NeuerEmpfang itself may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tandril::datei {

// The largest size accepted: exactly 2 GiB.
inline constexpr std::int64_t GroessteDatei = std::int64_t{1} << 31;

class Empfang;

// Opens a partial file for a file of `groesse` bytes that is to be saved as `name` in `ordner`. `name`
// must already be made safe with SaubererName. Missing folders are created (mode 0755).
// Errors: "Die Datei ist zu groß." (negative or above GroessteDatei), "Im Ordner Downloads ist kein freier
// Name zu finden." (9999 partial names taken), or the file system's error.
std::expected<Empfang, std::string> NeuerEmpfang(const std::string& ordner, const std::string& name,
                                                 std::int64_t groesse);

class Empfang {
 public:
  Empfang(Empfang&& anderer) noexcept;
  Empfang& operator=(Empfang&& anderer) noexcept;
  Empfang(const Empfang&) = delete;
  Empfang& operator=(const Empfang&) = delete;
  // An Empfang dropped before Abschliessen or Verwirf is discarded (its partial file deleted).
  ~Empfang();

  // Appends a piece to the partial file and to the running digest. A piece that would pass the announced
  // size is refused whole ("Es kamen mehr Daten an als angekündigt.") and nothing of it is written. After
  // any error the caller discards the Empfang.
  std::expected<void, std::string> Schreibe(std::span<const std::byte> daten);
  std::expected<void, std::string> Schreibe(std::span<const std::uint8_t> daten);
  std::expected<void, std::string> Schreibe(std::string_view daten);

  // True once all announced bytes are written.
  bool Vollstaendig() const { return fertig_ == groesse_; }
  // Bytes written so far.
  std::int64_t Geschrieben() const { return fertig_; }
  // Full path of the partial file (empty after Abschliessen or Verwirf).
  const std::string& Teil() const { return teil_; }

  // Checks the size and the announced SHA-256 digest (hex, letter case and surrounding white space
  // ignored) and moves the data to the first free final name; returns its full path. Ends the Empfang in
  // every outcome: on failure the partial file is deleted. Errors: "Die Datei kam nicht vollständig an.",
  // "Die Prüfsumme stimmt nicht. Die Datei wurde unterwegs beschädigt.", "Im Ordner Downloads ist kein
  // freier Name zu finden.", or the file system's error.
  std::expected<std::string, std::string> Abschliessen(std::string_view sha256);

  // Closes and deletes the partial file (errors ignored). Ends the Empfang; further calls do nothing.
  // Someone else may delete the partial file by its name earlier (from any thread, while a write is
  // under way); what then took that name is left alone.
  void Verwirf();

 private:
  struct HashFrei {
    void operator()(evp_md_ctx_st* h) const;
  };

  Empfang() = default;
  friend std::expected<Empfang, std::string> NeuerEmpfang(const std::string&, const std::string&, std::int64_t);

  std::string ordner_;
  std::string name_;
  std::string teil_;
  std::int64_t groesse_ = 0;
  std::int64_t fertig_ = 0;
  int f_ = -1;
  std::unique_ptr<evp_md_ctx_st, HashFrei> h_;
};

}  // namespace tandril::datei
