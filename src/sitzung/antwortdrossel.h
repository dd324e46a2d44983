// Replies to what the technician asks for (a "pong" for each "ping", the refusal of an offer, the notice
// that a key combination could not be sent) are bounded. A technician that floods the control channel
// with requests would otherwise fill the uplink with its own echo, and small messages take the
// transport's room ahead of the picture's large ones. Up to `vorrat` replies go out at once, then
// `proSekunde`; beyond that only the newest reply of each kind waits, and goes out as soon as the budget
// allows, so the last request of a flood is still answered.
//
// Thread rules: any thread; the lock is held for the bookkeeping only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "basis/kontext.h"

namespace tandril::sitzung {

class AntwortDrossel {
 public:
  AntwortDrossel(double proSekunde, double vorrat) : rate_(proSekunde), vorrat_(vorrat), marken_(vorrat) {}

  enum class Weg {
    Jetzt,           // send it now
    Wartet,          // it waits (in place of an older reply of its kind); a task sends it later
    WartetOhneTask,  // it waits, and no task sends waiting replies yet: the caller starts one (`Hole`)
  };
  Weg Nimm(const std::string& art, std::string nachricht, basis::Uhr::time_point jetzt);

  struct Faellig {
    std::vector<std::string> nachrichten;          // to send now, the kind that waits longest first
    std::optional<basis::Uhr::time_point> wieder;  // when to look again; nothing: none waits, the task ends
  };
  // For the task that sends waiting replies.
  Faellig Hole(basis::Uhr::time_point jetzt);

 private:
  void tanke(basis::Uhr::time_point jetzt);  // under mu_

  const double rate_, vorrat_;
  std::mutex mu_;
  double marken_;  // replies that may go out now
  std::optional<basis::Uhr::time_point> getankt_;
  std::vector<std::pair<std::string, std::string>> wartend_;  // kind and reply, one per kind
  bool task_ = false;                                        // a task sends the waiting replies
};

}  // namespace tandril::sitzung
