// A WebRTC data channel as the session and the technician tool see it. The WebRTC stack stays hidden
// behind this type.
//
// Threads: every operation may be called from any thread, also from inside a callback.
// Callbacks arrive on the WebRTC stack's network thread (also its signalling thread), one at a time; they
// must return quickly, as no packet moves while one runs (no network calls, no waiting for the user, no
// waiting for another callback). Hand longer work to a task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tandril::rtc {

// The largest message the stack carries (a=max-message-size:262144); a bigger one would close the channel.
inline constexpr std::size_t kGroessteNachricht = 256 * 1024;

// The channel's ready state, named like RTCDataChannelState.
enum class KanalZustand { Connecting, Open, Closing, Closed };
const char* Name(KanalZustand z);  // "connecting", "open", "closing", "closed"

struct Nachricht {
  std::string_view daten;  // valid only during the callback
  bool binaer = false;
};

// The peer connection keeps each of its channels until the connection is closed: the callbacks keep
// coming when nobody else holds the channel. A handle that outlives the connection only reports.
class DatenKanal {
 public:
  struct Rueckrufe {
    std::function<void()> offen;                       // the channel is open (at most once)
    std::function<void(const Nachricht&)> nachricht;   // one message, in order
    std::function<void()> zu;                          // the channel is closed (at most once)
    // The buffered amount fell from above the threshold (`SetzeSchwelle`) to at or below it.
    std::function<void()> wenigGepuffert;
  };

  // Installs the callbacks (once; later calls replace them). When the channel is already open, `offen`
  // follows at once, before any message that arrived meanwhile (those were held back until now); it runs
  // on the stack's thread before this call returns, so do not hold a lock here that the callbacks take.
  void SetzeRueckrufe(Rueckrufe r);

  const std::string& Label() const;
  KanalZustand Zustand() const;

  // Sends one message. Refused (with the channel untouched) when it is larger than kGroessteNachricht or
  // the channel is not open; an error also when the stack does not take it.
  std::expected<void, std::string> SendeText(std::string_view text);
  std::expected<void, std::string> SendeBinaer(std::string_view daten);
  // Several binary messages in order, handed to the stack at once (a frame's tiles). Nothing is sent
  // when one is too large; otherwise sending stops at the first one the channel refuses, with its error.
  std::expected<void, std::string> SendeBinaer(std::span<const std::string_view> nachrichten);

  // Bytes handed to `Sende*` and not yet given to the transport.
  std::uint64_t GepufferteMenge() const;

  // What waits below a sender and how long the way is.
  struct Lage {
    // Bytes handed to `Sende*` that have not left yet: those in the channel and those of this channel in
    // the transport's own send queue below it (which takes up to 128 KiB of all channels together).
    std::uint64_t wartend = 0;
    // The transport's smoothed round trip (it grows when the link's own queue fills), once measured.
    std::optional<std::chrono::milliseconds> rundlauf;
    // Pieces of messages of all channels that the transport has sent and the peer not yet acknowledged.
    // With `wartend` 0 as well, every message of this channel has reached the peer.
    std::size_t unbestaetigt = 0;
  };
  Lage Sendelage() const;
  // The low threshold for `wenigGepuffert` (default 0).
  void SetzeSchwelle(std::uint64_t bytes);

  // Closes the channel; `zu` follows.
  void Schliesse();

  // Built by the peer connection only.
  struct Innen;
  explicit DatenKanal(std::shared_ptr<Innen> innen);
  ~DatenKanal();
  DatenKanal(const DatenKanal&) = delete;
  DatenKanal& operator=(const DatenKanal&) = delete;

 private:
  std::shared_ptr<Innen> innen_;
};

}  // namespace tandril::rtc
