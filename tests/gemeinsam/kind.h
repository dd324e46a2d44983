// A child process for black-box tests: started with an argument vector and its own environment,
// standard output and error read line by line on tasks of their own, standard input writable.
// Dropping it closes standard input, waits a little and then kills the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/temp_ordner.h"

namespace tandril::test {

using namespace std::chrono_literals;

class Kind {
 public:
  enum class Speicher { ungemessen, gemessen };
  // `umgebung` is added to (and overrides) the test's own environment. Only of a child started `gemessen`
  // does SpeicherKiB know the memory in a sanitizer build.
  Kind(std::vector<std::string> argv, std::map<std::string, std::string> umgebung = {},
       Speicher speicher = Speicher::ungemessen);
  ~Kind();
  Kind(const Kind&) = delete;

  void Schreibe(const std::string& zeile);  // one line on standard input
  void SchliesseEingabe();

  std::vector<std::string> Ausgabe();  // standard output lines so far
  std::vector<std::string> Fehler();   // standard error lines so far
  // Waits for a standard output line (from index `ab` on) that satisfies `pruefe`; returns it.
  std::optional<std::string> WarteAufAusgabe(const std::function<bool(const std::string&)>& pruefe,
                                             std::chrono::milliseconds zeit = 20s, std::size_t ab = 0);
  std::optional<std::string> WarteAufFehler(const std::function<bool(const std::string&)>& pruefe,
                                            std::chrono::milliseconds zeit = 20s, std::size_t ab = 0);
  // Waits for the end; the exit code, or nothing when it did not end in time. Once it has ended, what it
  // wrote has been read.
  std::optional<int> WarteAufEnde(std::chrono::milliseconds zeit = 20s);
  void Toete();  // SIGKILL
  pid_t Pid() const { return pid_; }
  // The memory the child holds in KiB, 0 when unreadable: its resident memory (VmRSS). In a sanitizer build,
  // where the shadow, redzones and quarantine grow with every byte the child touches or frees, the bytes its
  // heap holds as the sanitizer's allocator counts them (speicherstand.cpp, preloaded into the child).
  long SpeicherKiB() const;
  long Faeden() const;       // threads of the process, 0 when unreadable
  // Stops (and resumes) reading standard error: once the pipe is full, the child waits in every write to
  // it, as behind a log reader that is stuck.
  void HalteFehler(bool an);

 private:
  void lies(int fd, std::vector<std::string>& ziel, const bool* halt);
  long statusWert(const std::string& schluessel) const;
  std::optional<std::string> warte(std::vector<std::string>& liste, const std::function<bool(const std::string&)>&,
                                   std::chrono::milliseconds, std::size_t ab);

  pid_t pid_ = -1;
  int ein_ = -1;
  int speicherstand_ = -1;  // the socket to speicherstand.cpp in a child started `gemessen`
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> aus_, fehler_;
  std::optional<int> ende_;
  int offeneLeser_ = 2;  // mu_: readers that have not reached the end of their pipe
  bool fehlerHalten_ = false;  // mu_
  std::thread leserAus_, leserFehler_;
};

// A file of the build (TANDRIL_BAU) or the source tree (TANDRIL_QUELLE).
std::string Gebaut(const std::string& relativ);
std::string Quelle(const std::string& relativ);

}  // namespace tandril::test
