// The kiosk's landmark feed on the loopback interface, each exchange bounded
// in time: what clients receive and when, which thresholds reach the pose,
// which handshakes and messages are refused, a taken port, the client limit,
// and a stop with clients connected.

#include "data/poses/plugins/kiosk_feed.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "data/poses/plugins/kiosk.h"
#include "support/eventually.h"
#include "support/hand_pose_fixture.h"
#include "support/ws_client.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::kiosk::echo_text;
using plugins::kiosk::FeedSource;
using plugins::kiosk::LandmarkFeed;
using plugins::kiosk::parse_threshold;

// Takes the place of a pose behind the feed: it hands out one fixed text and records the
// thresholds it is given, in order. The mutex is there because the feed may store a value while
// the test is polling.
class FakeSource : public FeedSource {
 public:
  explicit FakeSource(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  std::shared_ptr<const std::string> feed_text() const override { return text_; }
  void set_pinch_threshold(double value) override {
    std::lock_guard lock(mu_);
    set_.push_back(value);
  }
  // Returns a copy made under the lock, so a test can compare it while more values arrive.
  std::vector<double> thresholds() const {
    std::lock_guard lock(mu_);
    return set_;
  }

 private:
  std::shared_ptr<const std::string> text_;
  mutable std::mutex mu_;
  std::vector<double> set_;
};

// The feed is declared last and so destroyed first, while the mutex and the lines its print
// callback uses still exist.
struct Feed : ::testing::Test {
  std::mutex mu;
  std::vector<std::string> lines;
  std::unique_ptr<LandmarkFeed> feed;

  LandmarkFeed::Options options(std::vector<std::string> origins = {}) {
    LandmarkFeed::Options o;
    // Port 0 lets the system choose a free port, so tests must connect to feed->port() after the
    // start.
    o.port = 0;
    o.period = std::chrono::milliseconds(20);
    o.allowed_origins = std::move(origins);
    o.print = [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
    return o;
  }
  // A failed assertion here returns only from this helper; the calling test goes on.
  void start(std::vector<std::string> origins = {}) {
    feed = std::make_unique<LandmarkFeed>(options(std::move(origins)));
    ASSERT_TRUE(feed->start());
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST_F(Feed, ZeroUntilThereIsASourceThenItsTextOnOpenAndEveryPeriodOnAnyPath) {
  start();
  WsClient client;
  ASSERT_EQ(client.connect(feed->port(), std::nullopt, "/hands"), 101);
  EXPECT_EQ(client.read(), "0");
  EXPECT_EQ(client.read(), "0") << "sent again after the period, unchanged";
  auto source = std::make_shared<FakeSource>(R"({"wrist": [0.5, 0.5, 0.0]})");
  feed->serve(source);
  // Each try takes one message, so any "0" sent before the source was installed is read and passed
  // over.
  EXPECT_TRUE(eventually([&] { return client.read() == source->feed_text()->c_str(); }));
  WsClient second;
  ASSERT_EQ(second.connect(feed->port()), 101);
  EXPECT_EQ(second.read(), *source->feed_text()) << "at once on open";
}

TEST_F(Feed, OnlyAFiniteThresholdAboveZeroAndAtMostHalfIsStored) {
  start();
  auto source = std::make_shared<FakeSource>("x");
  feed->serve(source);
  {
    WsClient client;
    ASSERT_EQ(client.connect(feed->port()), 101);
    ASSERT_TRUE(client.write("0.05"));
    // Surrounding whitespace is accepted, and 0.5 itself is still within the range.
    ASSERT_TRUE(client.write(" 0.5\n"));
    // Waits for both values first; comparing at once could see only 0.05.
    EXPECT_TRUE(eventually([&] { return source->thresholds().size() == 2; }));
    EXPECT_EQ(source->thresholds(), (std::vector<double>{0.05, 0.5}));
    EXPECT_TRUE(eventually([&] {
      const auto l = printed();
      return std::find(l.begin(), l.end(), "Received message from client, updating pinch threshold to: 0.05") !=
             l.end();
    }));
  }
  // Some of these are refused for their form, not their size: "0x1p-3" is 0.125, which would be in
  // range, and "0.1 0.2" holds two numbers that would each pass alone.
  for (const char* refused : {"inf", "nan", "0", "-0.1", "1e9", "0.6", "abc", "", "0x1p-3", "0.1 0.2"}) {
    const std::string echo = std::string("Received message from client, updating pinch threshold to: ") + refused;
    // The line after the echo, once it is there.
    auto after_echo = [&]() -> std::optional<std::string> {
      // Searches a copy, so the iterators stay valid while the feed appends lines.
      const auto l = printed();
      auto it = std::find(l.begin(), l.end(), echo);
      // The echo may be printed before the error that follows it; until both are there the answer
      // is nullopt and the caller polls again.
      if (it == l.end() || it + 1 == l.end()) return std::nullopt;
      return *(it + 1);
    };
    {
      std::lock_guard lock(mu);
      lines.clear();
    }
    WsClient client;
    ASSERT_EQ(client.connect(feed->port()), 101);
    ASSERT_TRUE(client.write(refused));
    ASSERT_TRUE(eventually([&] { return after_echo().has_value(); })) << refused;
    EXPECT_TRUE(after_echo()->starts_with("An error occurred: ")) << *after_echo();
    // The receiver of this connection has stopped; the feed goes on.
    ASSERT_TRUE(client.write("0.2"));
    EXPECT_TRUE(client.read().has_value()) << refused;
    EXPECT_TRUE(client.read().has_value()) << refused;
    // Still the two values from the first client: neither the refused text nor the valid 0.2 sent
    // after it was stored.
    EXPECT_EQ(source->thresholds().size(), 2u) << refused;
  }
}

TEST(FeedTexts, TheEchoEscapesControlCharactersAndShowsAtMost64) {
  EXPECT_EQ(echo_text("a\nb\x01\x7f"), "a\\nb\\x01\\x7f");
  EXPECT_EQ(echo_text(std::string(70, '9')), std::string(64, '9'));
  // The first character takes two bytes, so the 64 characters kept are 65 bytes; a cut by bytes
  // would keep one x fewer.
  EXPECT_EQ(echo_text("\xc3\xa9" + std::string(70, 'x')), "\xc3\xa9" + std::string(63, 'x')) << "by characters";
  EXPECT_EQ(parse_threshold("+0.25").value, 0.25);
  EXPECT_EQ(parse_threshold("1e-05").value, 1e-05);
}

TEST_F(Feed, AHandshakeWithAnOriginIsServedOnlyWhenListed) {
  start({"http://localhost:3000"});
  // The listed origin must match with its port: 3001 is refused where 3000 is served. A client
  // that sends no origin is served even though a list is set.
  const struct {
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {std::nullopt, 101},
      {"http://localhost:3000", 101},
      {"https://attacker.example", 403},
      {"http://localhost:3001", 403},
      {"null", 403},
  };
  for (const auto& c : cases) {
    WsClient client;
    EXPECT_EQ(client.connect(feed->port(), c.origin), c.status) << c.origin.value_or("no origin");
    if (c.status == 101) EXPECT_EQ(client.read(), "0");
  }
}

TEST_F(Feed, ListensOnLoopbackOnlyAndATakenPortGivesOneLine) {
  start();
  for (const std::string& address : feed->addresses()) {
    EXPECT_TRUE(address.starts_with("127.0.0.1:") || address.starts_with("[::1]:")) << address;
  }
  // The loop above passes on an empty list, so this makes sure there was an address to check.
  ASSERT_FALSE(feed->addresses().empty());
  // Another feed on the same port cannot take it and says so once.
  LandmarkFeed::Options second = options();
  second.port = feed->port();
  {
    // Both feeds print into the same lines; clearing them leaves only what the second one says to
    // be counted.
    std::lock_guard lock(mu);
    lines.clear();
  }
  LandmarkFeed other(second);
  EXPECT_FALSE(other.start());
  EXPECT_FALSE(other.running());
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_NE(printed()[0].find(std::to_string(feed->port())), std::string::npos) << printed()[0];
  other.stop();
  // The first one still serves.
  WsClient client;
  ASSERT_EQ(client.connect(feed->port()), 101);
  EXPECT_EQ(client.read(), "0");
}

TEST_F(Feed, LongAndBinaryMessagesCloseTheirConnectionAndClientsBeyondTheLimitAreRefused) {
  start();
  auto source = std::make_shared<FakeSource>("x");
  feed->serve(source);
  {
    WsClient client;
    ASSERT_EQ(client.connect(feed->port()), 101);
    // The number itself, about 0.11, is within the range, so it is the length that closes the
    // connection.
    ASSERT_TRUE(client.write("0." + std::string(63, '1')));  // 65 bytes
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    WsClient client;
    ASSERT_EQ(client.connect(feed->port()), 101);
    // The flag sends the message as binary; as text, 0.25 would be a valid threshold.
    ASSERT_TRUE(client.write("0.25", true));
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_TRUE(source->thresholds().empty());
  // The two closed connections must be gone before the places are filled, or they could still
  // count towards the limit.
  EXPECT_TRUE(eventually([&] { return feed->clients() == 0; }));

  std::vector<std::unique_ptr<WsClient>> clients;
  for (size_t i = 0; i < LandmarkFeed::MAX_CLIENTS; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_EQ(clients.back()->connect(feed->port()), 101);
  }
  WsClient one_more;
  EXPECT_EQ(one_more.connect(feed->port()), 503);
  clients.pop_back();  // a client leaves: its place is free again
  // The feed learns of the departure some time after the client is destroyed, so the test waits
  // before connecting again.
  EXPECT_TRUE(eventually([&] { return feed->clients() < LandmarkFeed::MAX_CLIENTS; }));
  WsClient later;
  EXPECT_EQ(later.connect(feed->port()), 101);
}

TEST_F(Feed, StopClosesEveryConnectionAndEndsTheThread) {
  start();
  std::vector<std::unique_ptr<WsClient>> clients(3);
  for (auto& c : clients) {
    c = std::make_unique<WsClient>();
    ASSERT_EQ(c->connect(feed->port()), 101);
  }
  // And one connected that never sends its handshake.
  boost::asio::io_context ioc;
  // This socket stays at the TCP stage, so the stop must also finish with a connection that never
  // became a WebSocket.
  boost::asio::ip::tcp::socket raw(ioc);
  raw.connect({boost::asio::ip::address_v4::loopback(), feed->port()});
  feed->stop();
  EXPECT_FALSE(feed->running());
  for (auto& c : clients) EXPECT_TRUE(c->closed_by_server());
  WsClient late;
  EXPECT_EQ(late.connect(feed->port()), 0) << "nothing listens any more";
  feed->stop();  // a second stop does nothing
}

// After a reload the new kiosk pose is the one the connected clients reach.
struct FeedAndPoses : HandPoseFixture {
  // Runs before the constructor's body, so the feed is already listening when it is installed for
  // the process.
  std::shared_ptr<LandmarkFeed> feed = [] {
    LandmarkFeed::Options o;
    o.port = 0;
    o.period = std::chrono::milliseconds(20);
    o.print = [](const std::string&) {};
    auto f = std::make_shared<LandmarkFeed>(o);
    f->start();
    return f;
  }();
  FeedAndPoses() { plugins::kiosk::install_process_feed(feed); }
  ~FeedAndPoses() override { plugins::kiosk::stop_process_feed(); }
};

TEST_F(FeedAndPoses, AReloadedPoseKeepsTheClients) {
  using plugins::kiosk::HandMouse;
  // No serve call is made here: the pose built while the feed is installed is the one the client's
  // 0.2 reaches.
  auto first = build<HandMouse>("kiosk", R"({"hand": "right"})");
  WsClient client;
  ASSERT_EQ(client.connect(feed->port()), 101);
  ASSERT_TRUE(client.write("0.2"));
  ASSERT_TRUE(eventually([&] { return first->pinch_threshold() == 0.2; }));

  auto second = build<HandMouse>("kiosk", R"({"hand": "right"})");  // the reload's new pose
  EXPECT_EQ(plugins::kiosk::process_feed(), feed) << "one feed for the process";
  // A handled frame gives the new pose a text other than "0", so the read below cannot match the
  // placeholder.
  run_frame(*second, {person_with_right(right_hand())});
  EXPECT_NE(*second->feed_text(), "0");
  EXPECT_TRUE(eventually([&] { return client.read() == *second->feed_text(); }));
  ASSERT_TRUE(client.write("0.3"));
  EXPECT_TRUE(eventually([&] { return second->pinch_threshold() == 0.3; }));
  // The first pose is still alive but keeps 0.2, which shows that 0.3 went to the second alone.
  EXPECT_EQ(first->pinch_threshold(), 0.2);
}

}  // namespace
}  // namespace corvane
