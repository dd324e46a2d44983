// A slower link for a test inside its own network namespace: a token bucket on the loopback device for
// the lifetime of the object (`tc qdisc … tbf`; the kernel here has no netem).
#pragma once

#include <cstdlib>
#include <string>

namespace tandril::test {

class Drossel {
 public:
  // `kbit` kbit/s; 0 leaves the link as it is. `puffer` is the bucket (what passes at once), `warten`
  // how long a packet may queue before it is dropped.
  explicit Drossel(int kbit, const std::string& puffer = "64kb", const std::string& warten = "50ms") : an_(kbit > 0) {
    if (!an_) return;
    auto befehl = "tc qdisc replace dev lo root tbf rate " + std::to_string(kbit) + "kbit burst " + puffer +
                  " latency " + warten;
    ok_ = std::system(befehl.c_str()) == 0;
  }
  ~Drossel() {
    if (an_ && ok_) (void)std::system("tc qdisc del dev lo root");
  }
  Drossel(const Drossel&) = delete;
  Drossel& operator=(const Drossel&) = delete;
  bool Ok() const { return !an_ || ok_; }

 private:
  bool an_;
  bool ok_ = false;
};

}  // namespace tandril::test
