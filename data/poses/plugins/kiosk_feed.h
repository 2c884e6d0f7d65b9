#pragma once
// The kiosk's landmark feed: a WebSocket server on the loopback interface
// that sends the kiosk pose's latest hand landmarks to local programs every
// period and takes a new pinch threshold from them.
//
// It is safe to leave running: it listens on 127.0.0.1 (and ::1 where the
// host has it) only; a handshake that carries an Origin header (a web page)
// is refused with 403 unless the origin is listed; only a finite threshold in
// (0, MAX_THRESHOLD] is stored; a message over MAX_MESSAGE bytes or a binary
// one closes its connection; at most MAX_CLIENTS connections are served.
//
// Everything of the server runs on one thread with its own io_context. The
// text it sends and the threshold it sets are swapped whole. One feed serves
// the whole process (process_feed): the newest kiosk pose is its source, so a
// reloaded pose keeps the connected clients.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::plugins::kiosk {

// What the feed publishes and whom it tunes.
class FeedSource {
 public:
  virtual ~FeedSource() = default;
  // The text sent to every client.
  virtual std::shared_ptr<const std::string> feed_text() const = 0;
  virtual void set_pinch_threshold(double value) = 0;
};

// The threshold a client's text stands for, or the reason it is refused.
struct ThresholdText {
  std::optional<double> value;
  std::string error;
};
ThresholdText parse_threshold(std::string_view text);

// The client's text as the console shows it: control characters escaped, at
// most MAX_ECHO characters.
std::string echo_text(std::string_view text);

class LandmarkFeed {
 public:
  static constexpr unsigned short PORT = 8765;
  static constexpr size_t MAX_CLIENTS = 8;
  static constexpr size_t MAX_MESSAGE = 64;
  static constexpr size_t MAX_ECHO = 64;
  static constexpr double MAX_THRESHOLD = 0.5;
  // stop() waits this long for the connections to close before it ends the loop.
  static constexpr std::chrono::milliseconds STOP_GRACE{500};

  struct Options {
    unsigned short port = PORT;  // 0 takes a free one (tests)
    std::vector<std::string> allowed_origins{};
    std::chrono::milliseconds period{100};
    std::function<void(const std::string&)> print{};  // console lines; print_line when empty
  };

  explicit LandmarkFeed(Options options);
  ~LandmarkFeed();
  LandmarkFeed(const LandmarkFeed&) = delete;
  LandmarkFeed& operator=(const LandmarkFeed&) = delete;

  // Takes the port on the loopback addresses and starts the server thread.
  // false, after one console line, when the port cannot be taken.
  bool start();
  // Closes the listeners and every connection, ends the loop and joins the
  // thread, within about STOP_GRACE. Safe to call more than once.
  void stop();
  bool running() const;

  // The newest source; the feed sends "0" while it has none.
  void serve(std::weak_ptr<FeedSource> source);
  bool serves(const FeedSource* source) const;

  // The listening addresses as "host:port" ([::1]:port for IPv6).
  std::vector<std::string> addresses() const;
  unsigned short port() const;
  // Open connections (after their handshake).
  size_t clients() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The process's one feed: made and started by the first caller from the
// settings ("kiosk/allowed_origins"; the port from CORVANE_KIOSK_PORT when set,
// a test seam, else PORT). A feed that could not start stays, not running, so
// no later pose fights for the port.
std::shared_ptr<LandmarkFeed> process_feed();
// Puts a feed in place of the process's (tests); null forgets it.
void install_process_feed(std::shared_ptr<LandmarkFeed> feed);
// Stops the process's feed, if any, and forgets it (shutdown).
void stop_process_feed();

}  // namespace corvane::plugins::kiosk
