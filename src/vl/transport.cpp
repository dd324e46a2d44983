#include "vl/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "vl/zeiten.h"

namespace tandril::vl {

namespace {

std::once_flag curlStart;

// What arrives of one reply; the header lines of a redirect or an interim reply start it over.
struct Empfang {
  std::string koerper;
  bool kopfFertig = false;
  bool abgeschnitten = false;
};

std::size_t schreibe(char* daten, std::size_t groesse, std::size_t anzahl, void* nutzer) {
  auto* e = static_cast<Empfang*>(nutzer);
  std::size_t n = groesse * anzahl;
  std::size_t platz = kMaxAntwort - e->koerper.size();
  if (n > platz) {
    // The rest of the reply is not read: stopping the transfer here is the cut.
    e->koerper.append(daten, platz);
    e->abgeschnitten = true;
    return 0;
  }
  e->koerper.append(daten, n);
  return n;
}

std::size_t kopfZeile(char* daten, std::size_t groesse, std::size_t anzahl, void* nutzer) {
  auto* e = static_cast<Empfang*>(nutzer);
  std::string_view zeile(daten, groesse * anzahl);
  if (zeile.starts_with("HTTP/")) {
    e->kopfFertig = false;
    e->koerper.clear();
  } else if (zeile == "\r\n" || zeile == "\n") {
    e->kopfFertig = true;
  }
  return groesse * anzahl;
}

}  // namespace

// One easy handle with a multi handle of its own: the multi handle keeps the connection for the next
// request on this Leitung, and lets a cancellation wake the waiting transfer at once.
struct Transport::Leitung {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ~Leitung() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

Transport::Transport(basis::Dauer limit) : limit_(limit) {
  std::call_once(curlStart, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Transport::~Transport() = default;

std::unique_ptr<Transport::Leitung> Transport::nimm() {
  {
    std::lock_guard l(mu_);
    if (!frei_.empty()) {
      auto leitung = std::move(frei_.back());
      frei_.pop_back();
      return leitung;
    }
  }
  return std::make_unique<Leitung>();
}

void Transport::gib(std::unique_ptr<Leitung> leitung) {
  constexpr std::size_t kMaxFrei = 4;
  std::lock_guard l(mu_);
  if (frei_.size() < kMaxFrei) frei_.push_back(std::move(leitung));
}

std::expected<Antwort, TransportFehler> Transport::Fuehre(const basis::Kontext& ctx, const char* methode,
                                                          const std::string& adresse,
                                                          const std::vector<std::string>& kopf,
                                                          const std::string& koerper) {
  {
    // A malformed address is the caller's error, not the network's.
    CURLU* u = curl_url();
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, adresse.c_str(), 0);
    curl_url_cleanup(u);
    if (uc != CURLUE_OK) return std::unexpected(TransportFehler{std::string("ungültige Adresse: ") +
                                                                    curl_url_strerror(uc), true});
  }
  // An ended context sends nothing at all.
  if (ctx.Abgebrochen())
    return std::unexpected(TransportFehler{ctx.Abgelaufen() ? "deadline exceeded" : "request cancelled"});
  auto leitung = nimm();
  if (!leitung->multi || !leitung->easy) return std::unexpected(TransportFehler{"curl: no handle"});
  CURL* e = leitung->easy;
  curl_easy_reset(e);  // keeps the connection of the earlier request

  auto bis = basis::Uhr::now() + limit_;
  if (auto f = ctx.Frist(); f && *f < bis) bis = *f;
  auto rest = std::chrono::duration_cast<basis::Dauer>(bis - basis::Uhr::now()).count();

  Empfang empfang;
  char fehlerText[CURL_ERROR_SIZE] = {0};
  curl_slist* liste = nullptr;
  for (const auto& z : kopf) liste = curl_slist_append(liste, z.c_str());
  liste = curl_slist_append(liste, "Expect:");  // no 100-continue round trip before larger bodies

  curl_easy_setopt(e, CURLOPT_URL, adresse.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, fehlerText);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(rest, 1)));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, liste);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, schreibe);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &empfang);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, kopfZeile);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &empfang);
  if (std::string_view(methode) == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (std::string_view(methode) != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methode);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(koerper.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, koerper.c_str());
  }

  CURLM* m = leitung->multi;
  curl_multi_add_handle(m, e);
  std::string abbruch;
  CURLcode rc = CURLE_OK;
  {
    auto wecker = ctx.BeiEnde([m] { curl_multi_wakeup(m); });
    int laufend = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(m, &laufend);
      if (mc != CURLM_OK) {
        abbruch = curl_multi_strerror(mc);
        break;
      }
      if (laufend == 0) break;
      if (ctx.Abgebrochen()) {
        abbruch = ctx.Abgelaufen() ? "deadline exceeded" : "request cancelled";
        break;
      }
      curl_multi_poll(m, nullptr, 0, static_cast<int>(kPruefTakt.count()), nullptr);
    }
    int n = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &n)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
    }
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(m, e);
  curl_slist_free_all(liste);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  gib(std::move(leitung));

  if (!abbruch.empty()) return std::unexpected(TransportFehler{abbruch});
  // A reply whose head arrived counts as a reply: a broken or cut body is used as far as it was read.
  bool antwortDa = rc == CURLE_OK || empfang.abgeschnitten ||
                   (empfang.kopfFertig && status >= 200 && (status < 300 || status >= 400));
  if (!antwortDa) {
    std::string text = fehlerText[0] ? std::string(fehlerText) : std::string(curl_easy_strerror(rc));
    return std::unexpected(TransportFehler{text});
  }
  return Antwort{status, std::move(empfang.koerper)};
}

}  // namespace tandril::vl
