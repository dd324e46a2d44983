// A System for tests that records what the session asks of it; `Rechte` answers what the test set.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plattform/system.h"

namespace tandril::test {

// Stands in for the platform so that a session can run without touching a real desktop. Calls that
// would act on the machine append a short text to a list, which the test reads back in order,
// while queries return fixed values or fields the test has set. The mutex guards the list and the
// rights; the other settable fields are read without it and should be set before the session uses
// them.
class AttrappenSystem : public plattform::System {
 public:
  std::mutex mu;
  std::vector<std::string> rufe;
  // Both granted at first; a test that changes them while the session runs has to hold mu, as
  // Rechte() does.
  plattform::Rechte rechte{true, true};
  std::string name = "linux";

  // Returns a copy, so the caller can go through it while further calls are recorded.
  std::vector<std::string> Rufe() {
    std::lock_guard l(mu);
    return rufe;
  }
  // Takes mu itself, and std::mutex is not recursive: never call it with mu held.
  void ruf(std::string r) {
    std::lock_guard l(mu);
    rufe.push_back(std::move(r));
  }

  // Records the call alone; screen and coordinates are dropped, so positions can't be checked with
  // this class.
  void Bewege(const std::string&, double, double) override { ruf("bewege"); }
  std::expected<std::vector<plattform::Bildschirm>, std::string> Bildschirme() override {
    return std::vector<plattform::Bildschirm>{{"s1", "Bildschirm 1", 800, 600, 1, true}};
  }
  std::string downloads = "/tmp";
  std::string Downloads() override { return downloads; }
  void FrageBildschirm() override { ruf("frage-bildschirm"); }
  void FrageSteuern() override { ruf("frage-steuern"); }
  // the survey; a test may replace it (e.g. to finish only when the test lets it)
  std::function<std::expected<basis::Objekt, std::string>(const basis::Kontext&)> hardware;
  std::expected<basis::Objekt, std::string> Hardware(const basis::Kontext& k) override {
    // With no survey set, it succeeds at once with an empty object.
    return hardware ? hardware(k) : basis::Objekt::object();
  }
  std::expected<void, std::string> Kombination(const std::string& n) override {
    ruf("kombination " + n);
    return {};
  }
  void LasseAllesLos() override { ruf("loslassen"); }
  void Maus(const std::string&, int, bool, double, double) override { ruf("maus"); }
  std::string Name() override { return name; }
  void OeffneEinstellungen(const std::string& was) override { ruf("einstellungen " + was); }
  void Rad(double, double) override { ruf("rad"); }
  std::string Rechnername() override { return "rechner"; }
  plattform::Rechte Rechte() override {
    std::lock_guard l(mu);
    return rechte;
  }
  plattform::Ablage SetzeZwischenablage(const std::string& t) override {
    ruf("zwischenablage " + t);
    return plattform::Ablage::Gelegt;
  }
  std::expected<std::unique_ptr<plattform::Aufnahme>, std::string> StarteAufnahme(const std::string&, int) override {
    // Fails every time, so a session on this system never gets a picture.
    return std::unexpected(std::string("keine Aufnahme"));
  }
  void Taste(const std::string&, bool) override { ruf("taste"); }
  std::expected<void, std::string> Text(const std::string& t, const std::function<bool()>&) override {
    // The whole text is recorded in one go, and the callback is never asked.
    ruf("text " + t);
    return {};
  }
  std::string Version() override { return "1.2.3"; }
  void WachHalten(bool an) override { ruf(an ? "wach true" : "wach false"); }
  plattform::Wahl WaehleDatei() override { return {}; }
  void ZeigeDatei(const std::string& p) override { ruf("zeige " + p); }
  plattform::Zeigerstand Zeiger(const std::string&) override { return {}; }
  std::string Zwischenablage() override { return ""; }
};

}  // namespace tandril::test
