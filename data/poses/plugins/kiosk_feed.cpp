/*
 * Serves the current source's text over WebSocket on the loopback addresses and takes pinch
 * thresholds back from the clients. start opens the acceptors and runs one io thread, whose
 * handlers own the sessions; other threads reach the feed through atomics, source_mu or posted
 * work. A session checks the HTTP request, completes the handshake and then runs a timed send
 * chain beside a read chain. stop closes all this within limited waits, joins the thread and
 * drains what is left. process_feed creates one shared instance on demand, and stop_process_feed
 * takes it out and stops it.
 */
#include "data/poses/plugins/kiosk_feed.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "lib/common/json.h"
#include "lib/common/thread_name.h"
#include "lib/config.h"
#include "lib/logger.h"

namespace corvane::plugins::kiosk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// ------------------------------------------------------------------ texts

ThresholdText parse_threshold(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // std::from_chars accepts no leading plus, so one is removed: "+0.2" reads as 0.2, while "++0.2"
  // still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up. "0.2x" stops at the x and is refused, as is a number too
  // large for a double, which comes back as an error code.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return {std::nullopt, "could not convert string to float: " + json_ascii_string(echo_text(text))};
  }
  // std::from_chars also reads "inf" and "nan", so the finite test is needed before the range
  // means anything.
  if (!std::isfinite(value) || value <= 0 || value > LandmarkFeed::MAX_THRESHOLD) {
    return {std::nullopt, "the pinch threshold must be a finite number above 0 and at most 0.5, not " +
                              float_text(value)};
  }
  return {value, {}};
}

// Control characters become visible escapes, so that a client's message cannot break or restyle
// the console line it is printed on.
std::string echo_text(std::string_view text) {
  static const char* const HEX = "0123456789abcdef";
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size() && characters < LandmarkFeed::MAX_ECHO; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) {  // continues a character already counted
      out += text[i];
      continue;
    }
    ++characters;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Two hex digits, high half first: byte 0x1b takes HEX[1] and HEX[11] and is written as
      // \x1b.
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += text[i];
    }
  }
  return out;
}

// ------------------------------------------------------------------ the server

namespace {

// The comparison is exact, so an entry must spell scheme, host and port just as the client sends
// them.
bool allowed(const std::vector<std::string>& origins, std::string_view origin) {
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// A closure the client ended with the closing handshake and a normal code.
bool normal_closure(const beast::error_code& ec) { return ec == websocket::error::closed; }

}  // namespace

struct LandmarkFeed::Impl {
  class Session;

  Options options;
  asio::io_context ioc{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // io thread after start
  // This and bound_port are filled by start before the thread exists and are not changed
  // afterwards, which is why they are read without a lock.
  std::vector<std::string> listening;
  unsigned short bound_port = 0;
  std::thread thread;
  std::future<void> loop_ended;  // ready once the io thread's loop has returned
  std::atomic<bool> running{false};
  // Clients counted from the moment their upgrade request is accepted until their session is
  // destroyed.
  std::atomic<size_t> open{0};
  // Weak, because a session is kept alive by the handlers of its own pending operations and goes
  // away when the last of them ends.
  std::vector<std::weak_ptr<Session>> sessions;  // io thread only
  std::once_flag stopped;

  mutable std::mutex source_mu;
  // The feed does not keep a pose alive; once the pose is gone the lock yields null and clients
  // receive "0".
  std::weak_ptr<FeedSource> source;

  explicit Impl(Options o) : options(std::move(o)) {
    if (!options.print) options.print = print_line;
  }

  void print(const std::string& line) const {
    try {
      options.print(line);
    } catch (...) {
      // A console that fails must not end the feed.
    }
  }

  std::shared_ptr<const std::string> text() const {
    // The mutex covers only the copy of the pointer. The source is called after it is released, so
    // a slow source does not block serve or serves.
    std::shared_ptr<FeedSource> s;
    {
      std::lock_guard lock(source_mu);
      s = source.lock();
    }
    static const auto ZERO = std::make_shared<const std::string>("0");
    if (!s) return ZERO;
    auto t = s->feed_text();
    return t ? t : ZERO;
  }

  void set_threshold(double value) const {
    std::shared_ptr<FeedSource> s;
    {
      std::lock_guard lock(source_mu);
      s = source.lock();
    }
    // Without a living source the new value is dropped.
    if (s) s->set_pinch_threshold(value);
  }

  void accept(tcp::acceptor& acceptor);
  void close_all();
};

class LandmarkFeed::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& feed, tcp::socket socket) : feed_(feed), ws_(std::move(socket)), timer_(feed.ioc) {}
  ~Session() {
    // Undoes the increment made in on_request; a session refused before that point was not counted
    // and must not lower the number.
    if (accepted_) feed_.open.fetch_sub(1);
  }

  void run() {
    // A client that connects and says nothing is not kept.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    // The buffer and the request are members because the read uses them until its handler runs,
    // and the captured self keeps the session alive for as long.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_request(ec); });
  }

  // Drops the connection at once (the loop has ended).
  void abort() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Ends the connection for a stopping feed.
  void close() {
    // Set before anything is cancelled, so that handlers which still run start no further sends
    // and print no message about a lost client.
    stopping_ = true;
    timer_.cancel();
    // Before the upgrade is accepted there is no WebSocket to say goodbye on, so the socket is
    // simply closed.
    if (!accepted_) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  void refuse(http::status status, std::string why) {
    // The write refers to the response until it completes, so its handler shares ownership of it.
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, "text/plain");
    response->keep_alive(false);
    response->body() = std::move(why);
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response,
                      [self = shared_from_this(), response](beast::error_code, size_t) {
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
                        beast::get_lowest_layer(self->ws_).socket().close(ignored);
                      });
  }

  void on_request(beast::error_code ec) {
    if (ec || stopping_) return;
    const auto origin = request_[http::field::origin];
    // A request without an Origin header passes this test. Browsers send one when a page opens a
    // WebSocket, so the list decides which web pages may connect.
    if (!origin.empty() && !allowed(feed_.options.allowed_origins, std::string_view(origin.data(), origin.size()))) {
      return refuse(http::status::forbidden, "origin not allowed\n");
    }
    if (!websocket::is_upgrade(request_)) return refuse(http::status::bad_request, "WebSocket only\n");
    // Testing here and adding below needs no lock, because the handlers run one after another on
    // the single io thread.
    if (feed_.open.load() >= MAX_CLIENTS) return refuse(http::status::service_unavailable, "too many clients\n");
    accepted_ = true;
    feed_.open.fetch_add(1);
    // The 10 second limit of the TCP stream has to be lifted before the WebSocket stream applies
    // its own timeouts, or it would cut off a healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(MAX_MESSAGE);
    // The upgrade request has already been read from the socket, so it is passed on; an accept
    // without it would wait for a second one.
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // From here two chains run side by side. Each starts its next operation from the handler of
      // the last one, which keeps to the limit of one read and one write at a time on a stream.
      self->send();
      self->receive();
    });
  }

  void send() {
    if (stopping_) return;
    // out_ keeps this text alive during the write, even when the source publishes a newer one
    // meanwhile.
    out_ = feed_.text();
    ws_.text(true);
    ws_.async_write(asio::buffer(*out_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        // A lost connection can fail both the write and the read; said_closed_ is shared by the
        // two chains so that it is printed once.
        if (!normal_closure(ec) && ec != asio::error::operation_aborted && !self->stopping_ &&
            !self->said_closed_) {
          self->said_closed_ = true;
          self->feed_.print("Connection closed by the client.");
        }
        return;
      }
      // The period starts when the write has finished. A slow client therefore gets fewer texts,
      // each fetched fresh, and no backlog builds up.
      self->timer_.expires_after(self->feed_.options.period);
      self->timer_.async_wait([self](beast::error_code ec) {
        // A cancelled wait arrives with an error and ends the chain, which also gives up its hold
        // on the session.
        if (!ec) self->send();
      });
    });
  }

  void receive() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_message(ec); });
  }

  void on_message(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        feed_.print("A message over " + std::to_string(MAX_MESSAGE) + " bytes closed the connection.");
      } else if (!normal_closure(ec) && ec != asio::error::operation_aborted && !stopping_ && !said_closed_) {
        said_closed_ = true;
        feed_.print("Connection closed by the client.");
      }
      return;
    }
    if (!ws_.got_text()) {
      feed_.print("A binary message closed the connection.");
      // Ends a waiting send, so that the timer does not start another write after the close.
      timer_.cancel();
      ws_.async_close(websocket::close_code::unknown_data, [self = shared_from_this()](beast::error_code) {});
      return;
    }
    const std::string text = beast::buffers_to_string(in_.data());
    // The text was copied out above. The buffer has to be emptied, because the next read appends
    // to it and the old message would be parsed again with the new one.
    in_.consume(in_.size());
    feed_.print("Received message from client, updating pinch threshold to: " + echo_text(text));
    const ThresholdText parsed = parse_threshold(text);
    if (!parsed.value) {
      // As for any unusable message: the threshold stays and this client's
      // later messages are not read; it still gets the feed.
      feed_.print("An error occurred: " + parsed.error);
      return;
    }
    feed_.set_threshold(*parsed.value);
    // The next read starts only after this message has been dealt with, so thresholds take effect
    // in the order sent.
    receive();
  }

  Impl& feed_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  beast::flat_buffer in_;
  std::shared_ptr<const std::string> out_;
  bool accepted_ = false;
  bool stopping_ = false;
  bool said_closed_ = false;
};

void LandmarkFeed::Impl::accept(tcp::acceptor& acceptor) {
  // The handler keeps a reference to the acceptor. That holds because the vector owns it through a
  // unique_ptr, so the object stays in place when the vector grows.
  acceptor.async_accept([this, &acceptor](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor ends the chain here. After other errors the code below skips the
    // session and goes on accepting.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      // Finished sessions are cleared out at each new connection, so the list does not grow with
      // the number of clients ever served.
      std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
      sessions.push_back(session);
      session->run();
    }
    accept(acceptor);
  });
}

void LandmarkFeed::Impl::close_all() {
  // The acceptors go first, so that no new session joins the list while the existing ones are
  // being closed.
  for (auto& acceptor : acceptors) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
  for (auto& weak : sessions) {
    if (auto session = weak.lock()) session->close();
  }
}

LandmarkFeed::LandmarkFeed(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// A thread that is still joinable when its std::thread is destroyed would terminate the process,
// so the feed must be stopped first.
LandmarkFeed::~LandmarkFeed() { stop(); }

bool LandmarkFeed::start() {
  Impl& f = *impl_;
  // While the thread exists, a second call opens nothing and just reports the state.
  if (f.running.load() || f.thread.joinable()) return f.running.load();
  // These calls throw on failure and the callers decide what that means: fatal to the feed for
  // IPv4, ignored for IPv6. The options are set between open and bind because they affect the
  // bind.
  const auto open = [&](const asio::ip::address& address, unsigned short port) {
    auto acceptor = std::make_unique<tcp::acceptor>(f.ioc);
    const tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    return acceptor;
  };
  try {
    f.acceptors.push_back(open(asio::ip::address_v4::loopback(), f.options.port));
  } catch (const std::exception& e) {
    f.print("The kiosk landmark feed cannot listen on 127.0.0.1:" + std::to_string(f.options.port) + " (" +
            e.what() + "); the kiosk pose works without it.");
    f.acceptors.clear();
    return false;
  }
  // With port 0 the system picks a free port, so the real number is read back and used for the
  // IPv6 acceptor as well.
  f.bound_port = f.acceptors.front()->local_endpoint().port();
  try {
    f.acceptors.push_back(open(asio::ip::address_v6::loopback(), f.bound_port));
  } catch (const std::exception&) {
    // A host without IPv6 loopback is served on 127.0.0.1 alone.
  }
  for (auto& acceptor : f.acceptors) {
    const tcp::endpoint at = acceptor->local_endpoint();
    const std::string host = at.address().to_string();
    // Brackets keep the colons of an IPv6 host apart from the one before the port.
    f.listening.push_back((at.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(at.port()));
    // Queued before the thread starts: run() returns at once when it has no work, and these
    // pending accepts are what keeps it going.
    f.accept(*acceptor);
  }
  f.print("WebSocket server running on ws://localhost:" + std::to_string(f.bound_port));
  f.running.store(true);
  std::promise<void> loop_ended;
  // The future is taken before the promise moves into the thread. stop waits on it because it can
  // be given a time limit, which std::thread::join cannot.
  f.loop_ended = loop_ended.get_future();
  f.thread = std::thread([&f, ended = std::move(loop_ended)]() mutable {
    name_this_thread("kiosk");
    try {
      f.ioc.run();
    } catch (const std::exception& e) {
      f.print(std::string("The kiosk landmark feed stopped: ") + e.what());
    }
    // Set after an exception too, so that stop does not wait its full grace for a loop that has
    // already ended.
    ended.set_value();
  });
  return true;
}

void LandmarkFeed::stop() {
  Impl& f = *impl_;
  if (!f.thread.joinable()) return;
  std::call_once(f.stopped, [&f] {
    std::promise<void> closed;
    auto done = closed.get_future();
    // Posted and not called directly, because the acceptors and sessions belong to the io thread.
    asio::post(f.ioc, [&f, &closed] {
      f.close_all();
      closed.set_value();
    });
    // Connections get a moment to finish their closing handshake; the loop
    // then ends whether or not they did.
    if (done.wait_for(STOP_GRACE) == std::future_status::ready) f.loop_ended.wait_for(STOP_GRACE);
    // Makes run() return even with operations still pending, so a silent client cannot hold up the
    // join.
    f.ioc.stop();
    f.thread.join();
    // A client that never answered the closing handshake still has its
    // socket: drop it, and let the cancelled operations end here.
    for (auto& weak : f.sessions) {
      if (auto session = weak.lock()) session->abort();
    }
    f.sessions.clear();
    // A stopped context runs nothing until it is restarted. The short run then delivers the
    // cancelled operations to their handlers, which release the sessions they hold.
    f.ioc.restart();
    f.ioc.run_for(std::chrono::milliseconds(200));
    f.running.store(false);
  });
}

bool LandmarkFeed::running() const { return impl_->running.load(); }

void LandmarkFeed::serve(std::weak_ptr<FeedSource> source) {
  std::lock_guard lock(impl_->source_mu);
  // Replaces the previous source; clients get the new one's text from their next send on.
  impl_->source = std::move(source);
}

bool LandmarkFeed::serves(const FeedSource* source) const {
  std::lock_guard lock(impl_->source_mu);
  // A source that has been destroyed compares as null, so a living pose at the same address is not
  // mistaken for it.
  return impl_->source.lock().get() == source;
}

std::vector<std::string> LandmarkFeed::addresses() const { return impl_->listening; }
unsigned short LandmarkFeed::port() const { return impl_->bound_port; }
size_t LandmarkFeed::clients() const { return impl_->open.load(); }

// ------------------------------------------------------------------ the process's feed

namespace {

std::mutex process_mu;
std::shared_ptr<LandmarkFeed> process_instance;

// Unusable settings only narrow the list: a value that is no list gives an empty one, and an item
// that is no text is skipped.
std::vector<std::string> allowed_origins_setting() {
  const Json value = config().get("kiosk/allowed_origins", Json::array());
  std::vector<std::string> out;
  if (!value.is_array()) {
    get_logger("kiosk").warning("The setting \"kiosk/allowed_origins\" must be a list of texts, not " +
                                repr_text(value) + "; no web page origin is allowed.");
    return out;
  }
  for (const Json& item : value) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      get_logger("kiosk").warning("The setting \"kiosk/allowed_origins\" holds " + repr_text(item) +
                                  ", which is not a text; it is left out.");
    }
  }
  return out;
}

unsigned short feed_port() {
  const char* text = std::getenv("CORVANE_KIOSK_PORT");
  if (text == nullptr || *text == '\0') return LandmarkFeed::PORT;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
  // "80a" stops at the a, "-1" is refused because the target is unsigned, and 70000 is above the
  // limit; these fall back to the default port. 0 is accepted and lets the system choose.
  if (ec != std::errc() || *end != '\0' || value > 65535) {
    get_logger("kiosk").warning(std::string("CORVANE_KIOSK_PORT is not a port number: ") + text);
    return LandmarkFeed::PORT;
  }
  return static_cast<unsigned short>(value);
}

}  // namespace

std::shared_ptr<LandmarkFeed> process_feed() {
  std::lock_guard lock(process_mu);
  if (!process_instance) {
    LandmarkFeed::Options options;
    options.port = feed_port();
    options.allowed_origins = allowed_origins_setting();
    process_instance = std::make_shared<LandmarkFeed>(std::move(options));
    // The result is not used: a feed that could not listen stays as the instance, so later calls
    // return it and do not try the port again.
    process_instance->start();
  }
  return process_instance;
}

void install_process_feed(std::shared_ptr<LandmarkFeed> feed) {
  std::lock_guard lock(process_mu);
  // The feed is taken as it is, without being started. The one it replaces is stopped by its
  // destructor once its last owner lets go.
  process_instance = std::move(feed);
}

void stop_process_feed() {
  std::shared_ptr<LandmarkFeed> feed;
  {
    std::lock_guard lock(process_mu);
    // Taken out under the lock but stopped after it is released, since stop may wait for clients
    // and would otherwise block callers of process_feed. A later process_feed creates a new
    // instance.
    feed.swap(process_instance);
  }
  if (feed) feed->stop();
}

}  // namespace corvane::plugins::kiosk
