// A private Xvfb for tests and benchmarks: started on the first free display number from :97 on, without
// TCP, kept until the object goes; xrandr runs against it.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tandril::testx {

class Xvfb {
 public:
  Xvfb(int breite, int hoehe) {
    std::string schirm = std::to_string(breite) + "x" + std::to_string(hoehe) + "x24";
    for (int n = 97; n < 160 && name_.empty(); ++n) {
      std::string nr = std::to_string(n);
      struct stat st;
      if (stat(("/tmp/.X" + nr + "-lock").c_str(), &st) == 0 || stat(("/tmp/.X11-unix/X" + nr).c_str(), &st) == 0)
        continue;
      std::string anzeige = ":" + nr;
      // -noreset: the monitors set with xrandr must survive the last client's goodbye.
      const char* argv[] = {"Xvfb", anzeige.c_str(), "-screen", "0", schirm.c_str(), "-nolisten", "tcp",
                            "-noreset", nullptr};
      // The server goes with the process that started it, also when that one is killed.
      pid_t pid = fork();
      if (pid < 0) return;
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int leer = open("/dev/null", O_WRONLY);
        dup2(leer, 1);
        dup2(leer, 2);
        execvp("Xvfb", const_cast<char**>(argv));
        _exit(127);
      }
      // Ready when a client gets through; a lost race for the number ends the server early.
      for (int i = 0; i < 200; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          pid = 0;
          break;
        }
        if (Display* d = XOpenDisplay(anzeige.c_str())) {
          XCloseDisplay(d);
          name_ = anzeige;
          pid_ = pid;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (name_.empty() && pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  pid_t Pid() const { return pid_; }
  // ":97" and so on; empty when no server could be started.
  const std::string& Name() const { return name_; }

  // Runs xrandr with the arguments on this server; true on success.
  bool Xrandr(const std::string& argumente) const {
    std::string befehl = "xrandr -display " + name_ + " " + argumente + " >/dev/null 2>&1";
    return std::system(befehl.c_str()) == 0;
  }

 private:
  std::string name_;
  pid_t pid_ = 0;
};

}  // namespace tandril::testx
