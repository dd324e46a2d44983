// A slower link for the lifetime of the object: a token bucket (tc … tbf) on the loopback device of the
// test's own network namespace. The queue holds 300 ms, like a modest home router: a shorter one drops a
// key frame's burst and the streams stall for seconds on retransmissions. Needs root in that namespace
// (the tests run through scripts/netz.sh).
#pragma once

#include <sys/types.h>

#include <string>

namespace tandril::test {

class LangsameLeitung {
 public:
  // Everything the test's processes send each other, both ways through one queue. `rate` as tc reads
  // it: "128kbit", "1mbit"; `warteschlange`: how long a packet may wait in the queue (tc's latency).
  explicit LangsameLeitung(const std::string& rate, const std::string& warteschlange = "300ms");
  // Only what the process `pid` sends over UDP (its WebRTC traffic, once connected): its uplink, which a
  // flood coming the other way does not share.
  LangsameLeitung(const std::string& rate, pid_t pid);
  ~LangsameLeitung();
  LangsameLeitung(const LangsameLeitung&) = delete;
  LangsameLeitung& operator=(const LangsameLeitung&) = delete;
  bool Ok() const { return ok_; }

  // Another rate, with no moment of a fast link in between.
  bool Rate(const std::string& rate);

 private:
  std::string eltern_;  // where the token bucket hangs: the root, or the class of the process's packets
  std::string warteschlange_ = "300ms";
  bool ok_ = false;
};

}  // namespace tandril::test
