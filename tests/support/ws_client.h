#pragma once
// A WebSocket client for tests of the landmark feed: every call is bounded in
// time (an operation that has not finished by its deadline closes the
// connection and reports failure), so a test cannot hang on a silent server.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace corvane::testing {

class WsClient {
 public:
  using Millis = std::chrono::milliseconds;

  // Connects to `host`:`port` and asks for the upgrade with the Origin header
  // when given; the HTTP status of the answer (101 when upgraded, 0 when the
  // connection failed).
  int connect(unsigned short port, std::optional<std::string> origin = std::nullopt, const std::string& path = "/",
              const std::string& host = "127.0.0.1") {
    namespace websocket = boost::beast::websocket;
    boost::beast::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec) return 0;
    if (!run([&](auto done) {
          boost::beast::get_lowest_layer(ws_).async_connect({address, port}, [done](auto ec) { done(!ec); });
        })) {
      return 0;
    }
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(boost::beast::http::field::origin, *origin);
    }));
    response_ = {};
    run([&](auto done) { ws_.async_handshake(response_, host, path, [done](auto ec) { done(!ec); }); });
    return static_cast<int>(response_.result_int());
  }

  // The next text message, or none when the connection closed, failed or
  // stayed silent for `timeout`.
  std::optional<std::string> read(Millis timeout = Millis(5000)) {
    buffer_.consume(buffer_.size());
    if (!run([&](auto done) { ws_.async_read(buffer_, [done](auto ec, size_t) { done(!ec); }); }, timeout)) {
      return std::nullopt;
    }
    return boost::beast::buffers_to_string(buffer_.data());
  }

  bool write(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    return run([&](auto done) {
      ws_.async_write(boost::asio::buffer(text), [done](auto ec, size_t) { done(!ec); });
    });
  }

  // Reads until the server ends the connection (true) or `timeout` passes.
  bool closed_by_server(Millis timeout = Millis(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!read(std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()))) {
        return std::chrono::steady_clock::now() < deadline;
      }
    }
    return false;
  }

  void close() {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Starts `start(done)` and runs the loop until done(ok) or the deadline.
  template <class Start>
  bool run(Start start, Millis timeout = Millis(5000)) {
    bool finished = false, ok = false;
    ioc_.restart();
    start([&](bool success) {
      finished = true;
      ok = success;
    });
    ioc_.run_for(timeout);
    if (!finished) {
      close();
      ioc_.restart();
      ioc_.run_for(Millis(1000));  // lets the cancelled operation end
      return false;
    }
    return ok;
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
  boost::beast::flat_buffer buffer_;
  boost::beast::websocket::response_type response_;
};

}  // namespace corvane::testing
