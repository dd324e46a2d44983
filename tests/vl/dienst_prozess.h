// Starts the development service tandril-dienst (from the build folder in TANDRIL_BAU) for a test and
// talks to its technician and test API (tools/dienst/API.md). Header-only; needs cpp-httplib.
// The service is ended when the object goes, and also when the thread that created it ends (so a killed
// test leaves no service behind): create it on a thread that lives as long as it is needed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include "basis/json.h"

extern char** environ;

namespace tandril::testhilfe {

class DienstProzess {
 public:
  explicit DienstProzess(std::vector<std::string> argumente = {}) {
    const char* bau = std::getenv("TANDRIL_BAU");
    if (!bau) throw std::runtime_error("TANDRIL_BAU is not set");
    std::vector<std::string> args{std::string(bau) + "/tools/dienst/tandril-dienst", "--port", "0"};
    args.insert(args.end(), argumente.begin(), argumente.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rohr[2];
    if (pipe(rohr) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec. The service dies with the test, even when the test is
      // killed at its time limit.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(rohr[1], 1);
      close(rohr[0]);
      close(rohr[1]);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    close(rohr[1]);
    lesen_ = rohr[0];
    if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
    // The first line is {"port":N}.
    std::string zeile;
    while (zeile.find('\n') == std::string::npos) {
      pollfd p{lesen_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) throw std::runtime_error("tandril-dienst did not start");
      char puffer[256];
      ssize_t n = read(lesen_, puffer, sizeof puffer);
      if (n <= 0) throw std::runtime_error("tandril-dienst ended at start");
      zeile.append(puffer, static_cast<std::size_t>(n));
    }
    port_ = basis::Objekt::parse(zeile.substr(0, zeile.find('\n')))["port"].get<int>();
    tls_ = std::find(argumente.begin(), argumente.end(), "--tls") != argumente.end();
  }
  ~DienstProzess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (lesen_ >= 0) close(lesen_);
  }
  DienstProzess(const DienstProzess&) = delete;
  DienstProzess& operator=(const DienstProzess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }  // to make the service unreachable (SIGKILL)
  std::string Basis() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

  // A call of the technician or test API; throws when the service does not answer.
  basis::Objekt Rufe(const std::string& methode, const std::string& pfad, const basis::Objekt& koerper = nullptr,
                     int* status = nullptr) const {
    httplib::Client c(Basis());
    c.enable_server_certificate_verification(false);
    c.set_read_timeout(30, 0);
    std::string inhalt = koerper.is_null() ? "" : koerper.dump();
    httplib::Result r = methode == "GET"      ? c.Get(pfad)
                        : methode == "DELETE" ? c.Delete(pfad)
                                              : c.Post(pfad, inhalt, "application/json");
    if (!r) throw std::runtime_error("tandril-dienst did not answer " + pfad);
    if (status) *status = r->status;
    auto j = basis::Objekt::parse(r->body, nullptr, false);
    return j.is_discarded() ? basis::Objekt(r->body) : j;
  }

  // A new invitation; returns the reply with "schluessel" and "links".
  basis::Objekt NeueEinladung(const std::string& werkstatt = "Autohaus Kern",
                              const std::string& techniker = "Lena Ost") const {
    return Rufe("POST", "/api/techniker/einladungen", {{"werkstatt", werkstatt}, {"techniker", techniker}});
  }

  // Every recorded agent request after entry `nach`, optionally only of one invitation.
  std::vector<basis::Objekt> Protokoll(const std::string& schluessel = {}, std::int64_t nach = 0) const {
    auto r = Rufe("GET", "/api/test/protokoll?nach=" + std::to_string(nach) +
                             (schluessel.empty() ? "" : "&schluessel=" + schluessel));
    return r["eintraege"].get<std::vector<basis::Objekt>>();
  }
  std::int64_t ProtokollLaenge() const {
    auto p = Protokoll();
    return p.empty() ? 0 : p.back()["nr"].get<std::int64_t>();
  }

  void Stoerung(const basis::Objekt& s) const {
    int status = 0;
    Rufe("POST", "/api/test/stoerung", s, &status);
    if (status != 200) throw std::runtime_error("fault not accepted: " + s.dump());
  }

 private:
  pid_t pid_ = -1;
  int lesen_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace tandril::testhilfe
