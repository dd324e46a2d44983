// A child process with a pipe to its standard input and one from its standard output; killed and
// reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Starts a program by full path and lets a test talk to it line by line: Schreibe feeds its
// standard input, Lies blocks until its standard output gives a line or ends. Laeuft should be
// asked first, because a failed start leaves an object without a child.
extern char** environ;

namespace tandril::rtc::test {

class Prozess {
 public:
  explicit Prozess(const std::string& pfad, std::vector<std::string> argumente = {}) {
    int ein[2], aus[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies that dup2 makes at 0 and
    // 1 lose the flag and survive the exec.
    if (pipe2(ein, O_CLOEXEC) != 0 || pipe2(aus, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ein[0], 0);
    posix_spawn_file_actions_adddup2(&fa, aus[1], 1);
    std::vector<char*> argv = {const_cast<char*>(pfad.c_str())};
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, pfad.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // If the parent kept the write end of the output pipe, Lies would never see the end.
    close(ein[0]);
    close(aus[1]);
    schreib_ = ein[1];
    lies_ = fdopen(aus[0], "r");
  }
  ~Prozess() {
    if (schreib_ >= 0) close(schreib_);
    if (pid_ > 0) {
      // SIGKILL also ends a stopped child, so waitpid cannot hang on one.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (lies_) fclose(lies_);
  }
  bool Laeuft() const { return pid_ > 0 && lies_; }
  void Signal(int s) { kill(pid_, s); }
  void Schreibe(const std::string& zeile) {
    std::string t = zeile + "\n";
    if (write(schreib_, t.data(), t.size()) != static_cast<ssize_t>(t.size())) return;
  }
  // One line, or nothing at the end.
  std::optional<std::string> Lies() {
    char* zeile = nullptr;
    size_t n = 0;
    ssize_t l = getline(&zeile, &n, lies_);
    std::optional<std::string> r;
    if (l > 0) r = std::string(zeile, static_cast<size_t>(l));
    free(zeile);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int schreib_ = -1;
  FILE* lies_ = nullptr;
};

}  // namespace tandril::rtc::test
