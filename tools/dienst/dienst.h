// The development service: the agent API of the assistance service as a real service answers it, a
// technician-side API (invitations, the technician's end of the mailbox, events, reports, states), a
// record of every agent request and fault injection for tests. Everything lives in memory.
// The API is described in API.md beside this file.
//
// Thread rules: the HTTP server calls the handlers on its worker threads; all state is guarded by mu_.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "basis/json.h"

namespace tandril::dienst {

using Uhr = std::chrono::system_clock;

struct Einstellungen {
  std::chrono::milliseconds halte{25'000};   // how long a poll is held open while nothing arrives
  basis::Objekt ice = basis::Objekt::array();  // the iceServers list handed to agent and technician
  std::string statisch;                        // folder served under /konsole/, empty: none
};

class Dienst {
 public:
  explicit Dienst(Einstellungen e);
  // Installs every route on `server`; `basis` is the address the links point to (scheme://host:port).
  void Richte(httplib::Server& server, const std::string& basis);
  // Wakes every held request so the server can stop.
  void Stoppe();

 private:
  struct Nachricht {
    std::int64_t seq = 0;
    std::string art;
    basis::Objekt daten;
  };
  struct Postfach {
    std::vector<Nachricht> liste;
    std::int64_t seq = 0;  // the last number given; numbers keep rising across a reset
  };
  struct Einladung {
    std::string schluessel, werkstatt, techniker, zweck, bis;
    Uhr::time_point ablauf;
    std::string zustand = "WARTET";
    std::string agent;  // the agent key; empty until registration
    basis::Objekt programm, einwilligung;
    std::string grund, endeVon;
    Postfach zumAgenten, zumTechniker;
    std::vector<basis::Objekt> ereignisse, berichte;
  };
  struct Stoerung {
    std::string pfad, methode, art;
    std::string signal;  // only mailbox messages of this kind (art "warte" on the agent's signal path)
    int anzahl = 1, status = 0, ms = 0;
    std::string koerper, ort;
    std::size_t groesse = 5 * 1024 * 1024;
  };

  // Agent side
  void stand(const httplib::Request& q, httplib::Response& a);
  void anmelden(const httplib::Request& q, httplib::Response& a);
  void einwilligung(const httplib::Request& q, httplib::Response& a);
  void agentHole(const httplib::Request& q, httplib::Response& a);
  void agentSende(const httplib::Request& q, httplib::Response& a);
  void ereignis(const httplib::Request& q, httplib::Response& a);
  void hardware(const httplib::Request& q, httplib::Response& a);
  void agentBeende(const httplib::Request& q, httplib::Response& a);
  void landeseite(const httplib::Request& q, httplib::Response& a);
  // Technician side
  void neueEinladung(const httplib::Request& q, httplib::Response& a);
  void zeigeEinladung(const httplib::Request& q, httplib::Response& a);
  void setzeZustand(const httplib::Request& q, httplib::Response& a);
  void technikerSende(const httplib::Request& q, httplib::Response& a);
  void technikerHole(const httplib::Request& q, httplib::Response& a);
  void technikerBeende(const httplib::Request& q, httplib::Response& a);
  void ereignisse(const httplib::Request& q, httplib::Response& a);
  void berichte(const httplib::Request& q, httplib::Response& a);
  void liste(const httplib::Request& q, httplib::Response& a, std::vector<basis::Objekt> Einladung::*feld,
             const char* name);
  // Tests
  void protokoll(const httplib::Request& q, httplib::Response& a);
  void neueStoerung(const httplib::Request& q, httplib::Response& a);
  bool stoere(const httplib::Request& q, httplib::Response& a);
  // Holds an agent's mailbox message while a fault for its kind is pending (before it is posted).
  void halteSignal(const httplib::Request& q);
  void protokolliere(const httplib::Request& q, const httplib::Response& a);

  // Under mu_: the invitation of an agent request, or an error reply written to `a`.
  Einladung* agentVon(const httplib::Request& q, httplib::Response& a, bool auchBeendet);
  Einladung* einladung(const std::string& schluessel);  // under mu_, with the expiry applied
  static basis::Objekt standVon(const Einladung& e);  // the reply of the invitation check
  static void beende(Einladung& e, const std::string& grund, const char* von);  // under mu_
  // Waits under `l` until a message after `nach` is in `postfach`, the state ends the session, or the
  // hold time passed; then writes the reply.
  void halte(std::unique_lock<std::mutex>& l, Einladung& e, Postfach Einladung::*postfach, std::int64_t nach,
             httplib::Response& a);
  // Under mu_: the message of a signal request into `postfach`, or an error reply.
  void lege(const httplib::Request& q, httplib::Response& a, Einladung& e, Postfach Einladung::*postfach);
  basis::Objekt links(const std::string& schluessel) const;

  Einstellungen einst_;
  std::string basis_;
  std::mutex mu_;
  std::condition_variable cv_;  // any change of a mailbox or a state, and the stop
  bool stopp_ = false;
  std::map<std::string, Einladung> einladungen_;
  std::map<std::string, std::string> agenten_;  // agent key -> invitation key
  std::vector<basis::Objekt> protokoll_;
  std::vector<Stoerung> stoerungen_;
};

}  // namespace tandril::dienst
