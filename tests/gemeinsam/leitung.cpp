#include "gemeinsam/leitung.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace tandril::test {

namespace {

bool tc(const std::string& argumente) { return std::system(("tc " + argumente).c_str()) == 0; }

// The local ports of the UDP sockets the process holds: its sockets' inodes (/proc/PID/fd) looked up in
// the namespace's socket table.
std::vector<int> udpPorte(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code f;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", f)) {
    const std::string ziel = std::filesystem::read_symlink(e.path(), f).string();
    if (ziel.starts_with("socket:[")) inodes.insert(ziel.substr(8, ziel.size() - 9));
  }
  std::vector<int> porte;
  for (const char* tabelle : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream ein(tabelle);
    std::string zeile;
    std::getline(ein, zeile);  // the header
    while (std::getline(ein, zeile)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream s(zeile);
      std::string sl, lokal, fern, st, warteschlangen, zeit, wieder, uid, auszeit, inode;
      s >> sl >> lokal >> fern >> st >> warteschlangen >> zeit >> wieder >> uid >> auszeit >> inode;
      if (inodes.contains(inode)) porte.push_back(std::stoi(lokal.substr(lokal.find(':') + 1), nullptr, 16));
    }
  }
  return porte;
}

}  // namespace

LangsameLeitung::LangsameLeitung(const std::string& rate, const std::string& warteschlange)
    : eltern_("root"), warteschlange_(warteschlange) {
  ok_ = Rate(rate);
}

LangsameLeitung::LangsameLeitung(const std::string& rate, pid_t pid) : eltern_("parent 1:1 handle 10:") {
  const auto porte = udpPorte(pid);
  // Two classes of no limit of their own: the first, behind the token bucket, takes the process's UDP
  // packets; everything else goes to the second.
  ok_ = !porte.empty() && tc("qdisc replace dev lo root handle 1: htb default 2") &&
        tc("class add dev lo parent 1: classid 1:1 htb rate 10gbit quantum 60000") &&
        tc("class add dev lo parent 1: classid 1:2 htb rate 10gbit quantum 60000") && Rate(rate);
  for (int port : porte) {
    const std::string p = std::to_string(port);
    ok_ = ok_ &&
          tc("filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 17 0xff match ip sport " + p +
             " 0xffff flowid 1:1") &&
          tc("filter add dev lo parent 1: protocol ipv6 prio 2 u32 match ip6 protocol 17 0xff match ip6 sport " + p +
             " 0xffff flowid 1:1");
  }
}

LangsameLeitung::~LangsameLeitung() { (void)tc("qdisc del dev lo root 2>/dev/null"); }

bool LangsameLeitung::Rate(const std::string& rate) {
  return tc("qdisc replace dev lo " + eltern_ + " tbf rate " + rate + " burst 64kb latency " + warteschlange_);
}

}  // namespace tandril::test
