// The HTTP transport behind the client (libcurl). One transport has one overall time limit per request
// and keeps a few finished connections for the next calls. Proxies come from the usual environment
// variables, certificates are verified, redirects are followed, and at most `kMaxAntwort` bytes of a
// reply body are read.
//
// Thread rules: `Fuehre` may be called from several tasks at once; each call uses a connection set of
// its own (taken from the idle ones, or a new one).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basis/kontext.h"

namespace tandril::vl {

inline constexpr std::size_t kMaxAntwort = 4 * 1024 * 1024;

struct Antwort {
  long Status = 0;
  std::string Koerper;  // at most kMaxAntwort bytes
};

struct TransportFehler {
  std::string Text;
  bool Adresse = false;  // the address was malformed: nothing was sent
};

class Transport {
 public:
  explicit Transport(basis::Dauer limit);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // One request. `kopf` holds header lines ("Name: value"); an empty `koerper` sends no body.
  // Returns once the reply is read, the time limit passed, or `ctx` ended.
  std::expected<Antwort, TransportFehler> Fuehre(const basis::Kontext& ctx, const char* methode,
                                                 const std::string& adresse,
                                                 const std::vector<std::string>& kopf,
                                                 const std::string& koerper);

 private:
  struct Leitung;
  std::unique_ptr<Leitung> nimm();
  void gib(std::unique_ptr<Leitung> l);

  basis::Dauer limit_;
  std::mutex mu_;  // guards frei_
  std::vector<std::unique_ptr<Leitung>> frei_;
};

}  // namespace tandril::vl
