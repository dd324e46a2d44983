// tandril-dienst: the development service on 127.0.0.1 (see API.md).
//
//   tandril-dienst [--port N] [--halte MS] [--ice JSON] [--statisch ORDNER] [--tls ZERTIFIKAT SCHLUESSEL]
//
// The first line on standard output is {"port":N}, printed once the server listens. SIGTERM and SIGINT
// end it cleanly.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

#include "dienst.h"

namespace {

int abbruch(const char* text) {
  std::fprintf(stderr, "tandril-dienst: %s\n", text);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tandril;
  int port = 0;
  dienst::Einstellungen einst;
  std::string zertifikat, schluessel;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto wert = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* w = nullptr;
    if (a == "--port" && (w = wert())) {
      port = std::atoi(w);
    } else if (a == "--halte" && (w = wert())) {
      einst.halte = std::chrono::milliseconds(std::atoll(w));
    } else if (a == "--ice" && (w = wert())) {
      einst.ice = basis::Objekt::parse(w, nullptr, false);
      if (!einst.ice.is_array()) return abbruch("--ice erwartet eine JSON-Liste von ICE-Servern");
    } else if (a == "--statisch" && (w = wert())) {
      einst.statisch = w;
    } else if (a == "--tls" && i + 2 < argc) {
      zertifikat = argv[++i];
      schluessel = argv[++i];
    } else {
      return abbruch(
          "Aufruf: tandril-dienst [--port N] [--halte MS] [--ice JSON] [--statisch ORDNER] "
          "[--tls ZERTIFIKAT SCHLUESSEL]");
    }
  }

  // The signals are taken by one waiting thread; every other thread (the server's workers) blocks them.
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGTERM);
  sigaddset(&signale, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);

  std::unique_ptr<httplib::Server> server;
  if (!zertifikat.empty()) {
    auto ssl = std::make_unique<httplib::SSLServer>(zertifikat.c_str(), schluessel.c_str());
    if (!ssl->is_valid()) return abbruch("Zertifikat oder Schlüssel unbrauchbar");
    server = std::move(ssl);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Held polls occupy a worker each; keep plenty so that sends are never starved.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server->set_keep_alive_max_count(1000);
  server->set_keep_alive_timeout(30);
  server->set_payload_max_length(16 * 1024 * 1024);

  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
    if (port < 0) return abbruch("kein freier Port");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    return abbruch("Port belegt");
  }
  dienst::Dienst d(einst);
  d.Richte(*server, std::string(zertifikat.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port));

  std::thread waechter([&] {
    int sig = 0;
    sigwait(&signale, &sig);
    d.Stoppe();
    server->stop();
  });
  std::printf("{\"port\":%d}\n", port);
  std::fflush(stdout);
  bool ok = server->listen_after_bind();
  if (waechter.joinable()) {
    // listen ended on its own (not by a signal): wake the watcher so it can be joined.
    pthread_kill(waechter.native_handle(), SIGTERM);
    waechter.join();
  }
  return ok ? 0 : 1;
}
