/*
 * Starts the program as a child in a home folder of its own and turns its line protocol into JSON
 * views. Actions go to standard input, views come from standard output and log lines from standard
 * error; the waiting itself is left to Kind.
 */
#include "gemeinsam/programm.h"

#include <filesystem>

namespace tandril::test {

Programm::Programm() : Programm(Optionen{}) {}

Programm::Programm(Optionen o) {
  if (o.heim.empty()) {
    // The member is declared before `kind` and so destroyed after it: the folder object outlives
    // the child.
    eigenesHeim = std::make_unique<TempOrdner>();
    heim_ = eigenesHeim->Pfad();
  } else {
    heim_ = o.heim;
  }
  std::map<std::string, std::string> env = {{"TANDRIL_TESTBILD", "1"},
                                            {"HOME", heim_},
                                            {"XDG_CONFIG_HOME", heim_ + "/.config"},
                                            {"XDG_DATA_HOME", heim_ + "/.local/share"},
                                            {"XDG_RUNTIME_DIR", heim_ + "/laufzeit"},
                                            {"TMPDIR", heim_ + "/tmp"}};
  std::filesystem::create_directories(heim_ + "/tmp");
  std::filesystem::create_directories(heim_ + "/laufzeit");
  // The XDG convention wants the runtime folder accessible to its owner alone.
  std::filesystem::permissions(heim_ + "/laufzeit", std::filesystem::perms::owner_all);
  env.erase("DISPLAY");
  for (auto& [k, v] : o.umgebung) env[k] = v;
  // The wrapper comes first and receives the rest as its arguments: {"w"} gives w, the program,
  // --konsole, then `argumente`.
  std::vector<std::string> argv = o.vorsatz;
  argv.insert(argv.end(), {o.programm.empty() ? Gebaut("app/tandril") : o.programm, "--konsole"});
  for (auto& a : o.argumente) argv.push_back(a);
  kind = std::make_unique<Kind>(argv, env, Kind::Speicher::gemessen);
  if (o.bereit) kind->Schreibe(R"({"a":"bereit"})");
}

std::optional<basis::Objekt> Programm::WarteAufAnsicht(const std::function<bool(const basis::Objekt&)>& pruefe,
                                                       std::chrono::milliseconds zeit, std::size_t ab) {
  basis::Objekt gefunden;
  // The predicate keeps the parsed view, which saves parsing the line again; lines that are not
  // JSON objects are passed over. It runs under Kind's lock, so `pruefe` must not call Ansichten.
  auto z = kind->WarteAufAusgabe(
      [&](const std::string& zeile) {
        auto j = basis::Objekt::parse(zeile, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !pruefe(j)) return false;
        gefunden = j;
        return true;
      },
      zeit, ab);
  if (!z) return std::nullopt;
  return gefunden;
}

std::optional<basis::Objekt> Programm::WarteAufZustand(const std::string& zustand, std::chrono::milliseconds zeit) {
  return WarteAufAnsicht([&](const basis::Objekt& a) { return a.value("zustand", "") == zustand; }, zeit);
}

std::vector<basis::Objekt> Programm::Ansichten() {
  std::vector<basis::Objekt> v;
  for (auto& z : kind->Ausgabe()) {
    auto j = basis::Objekt::parse(z, nullptr, false);
    if (!j.is_discarded()) v.push_back(j);
  }
  return v;
}

std::optional<std::string> Programm::WarteAufLog(const std::string& teil, std::chrono::milliseconds zeit,
                                                std::size_t ab) {
  return kind->WarteAufFehler([&](const std::string& z) { return z.find(teil) != std::string::npos; }, zeit, ab);
}

}  // namespace tandril::test
