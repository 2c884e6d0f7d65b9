// The shipped kiosk mode end to end. Through the real engine loop and hand
// module with scripted landmarks, the desktop mouse on a recording input
// backend and a client on the loopback feed: the client receives the scripted
// points, a pinch holds and releases the left button, a threshold the client
// sends changes the next pinch, a visitor who leaves while pinching is let go
// after the grace, and the engine's end closes the feed. Then the real
// program, with a client connected, ends with status 0 on Ctrl-C.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "data/poses/plugins/kiosk_feed.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/eventually.h"
#include "support/scripted_hands.h"
#include "support/subprocess.h"
#include "support/ws_client.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// A right hand at a fixed place whose index tip lies `gap` from its thumb tip.
HandShape hand_with_gap(double gap) {
  HandShape shape = right_hand().at(0.5, 0.6);
  for (const auto& [name, point] : hand_points(shape))
    if (name == "thumb_tip") shape.move("index_tip", point + Point(gap, 0, 0));
  return shape;
}

TEST(KioskMode, FeedPinchesAThresholdFromTheClientAndAVisitorWhoLeavesPinching) {
  EngineRun run(read_json_file(source_dir() / "data/modes/kiosk.json"),
                parse_json(R"({"poses": {"release_after_lost": 0.3}})"));
  auto recorder = std::make_shared<platform::InputRecorder>();
  record_desktop_input(run.classes, recorder);
  auto hands = std::make_shared<ShownHands>();
  run.modules = scripted_hands_modules(hands);

  // Open 0.2, half 0.08 (a pinch below the shipped 0.1, not below 0.05), full 0.005.
  const HandShape open = hand_with_gap(0.2), half = hand_with_gap(0.08), full = hand_with_gap(0.005);
  std::vector<std::optional<HandShape>> script;
  std::map<std::string, size_t> at;  // where each phase ends
  auto add = [&](const char* phase, int count, std::optional<HandShape> shown) {
    script.insert(script.end(), count, shown);
    at[phase] = script.size() - 1;
  };
  add("nobody", 3, std::nullopt);
  add("open", 15, open);
  add("half pinch", 40, half);
  add("opened", 25, open);
  add("half pinch after 0.05", 40, half);
  add("full pinch", 20, full);
  add("gone", 30, std::nullopt);

  auto left_down = [&] { return recorder->buttons_down().count("left") > 0; };
  WsClient client;
  std::optional<std::string> points;
  std::map<std::string, bool> held;
  bool sent = false;
  auto source = std::make_shared<FaceFrameSource>(no_face(static_cast<int>(script.size())));
  source->pace = std::chrono::milliseconds(20);
  source->on_frame = [&](size_t i) {
    hands->show(script.at(i) ? detected({*script.at(i)}) : vision::HandsResult{});
    if (i == 10) {
      if (client.connect(plugins::kiosk::process_feed()->port()) != 101) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!points && std::chrono::steady_clock::now() < deadline) {
        auto text = client.read();
        if (!text) break;
        if (text->starts_with("{")) points = text;
      }
    }
    if (i == at["opened"] - 10) sent = client.write("0.05");
    // At each phase's last frame, once the actions so far have run.
    const std::pair<const char*, bool> expected[] = {
        {"half pinch", true}, {"opened", false}, {"half pinch after 0.05", false}, {"full pinch", true}, {"gone", false}};
    for (const auto& [phase, down] : expected) {
      if (i != at[phase]) continue;
      eventually([&, down = down] { return left_down() == down; });
      held[phase] = left_down();
    }
  };
  run.run(source);

  ASSERT_TRUE(points.has_value()) << "the client got the landmarks";
  const Json feed = parse_json(*points);
  ASSERT_EQ(feed.size(), 21u);
  for (const auto& [name, point] : hand_points(open)) {
    ASSERT_TRUE(feed.contains(name)) << name;
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(feed[name][k].get<double>(), point[k], 1e-6) << name;
  }
  EXPECT_TRUE(sent);
  EXPECT_TRUE(held["half pinch"]) << "below the shipped threshold: held";
  EXPECT_FALSE(held["opened"]);
  EXPECT_FALSE(held["half pinch after 0.05"]) << "the client's threshold reached the pose";
  EXPECT_TRUE(held["full pinch"]);
  EXPECT_FALSE(held["gone"]) << "let go once the hand had been away for the grace";

  int left_downs = 0, left_ups = 0;
  for (const auto& input : recorder->inputs()) {
    if (input.type != platform::INPUT_MOUSE) continue;
    left_downs += (input.mi.flags & platform::MOUSEEVENTF_LEFTDOWN) != 0;
    left_ups += (input.mi.flags & platform::MOUSEEVENTF_LEFTUP) != 0;
  }
  EXPECT_EQ(left_downs, 2);
  EXPECT_EQ(left_ups, 2);
  EXPECT_TRUE(recorder->buttons_down().empty());
  EXPECT_TRUE(client.closed_by_server()) << "the engine's end closes the feed";
}

TEST(KioskProgram, CtrlCEndsTheEngineWithStatusZeroWhileAClientIsConnected) {
  unsigned short port = 0;
  {  // a port nobody holds now
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  EngineInstall engine;
  TempDir out, start;
  engine.write_data(with_person_model(R"({"mode": "kiosk", "camera": {"source": 0, "width": 640, "height": 480},
                                          "view": {"low_light": false}})"),
                    "kiosk");
  std::filesystem::copy_file(source_dir() / "data/modes/kiosk.json", engine.data() / "modes/kiosk.json",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories(start / "frames");
  ASSERT_TRUE(cv::imwrite((start / "frames" / "0001.png").string(), cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(90))));
  Child child(engine.bin() / "corvane", {}, start.path(),
              {"QT_QPA_PLATFORM=offscreen", "CORVANE_CAMERA_SOURCE=frames", "CORVANE_INPUT_BACKEND=recorder",
               "CORVANE_KIOSK_PORT=" + std::to_string(port)},
              out.path());
  ASSERT_TRUE(child.wait_for_output("[CX Started]\n")) << child.out() << child.err();
  WsClient client;
  ASSERT_EQ(client.connect(port), 101) << child.out();
  EXPECT_EQ(client.read(), "0") << "no hand in the frames";
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.err();
  EXPECT_NE(child.out().find("[CX Stopped]"), std::string::npos) << child.out();
  EXPECT_TRUE(client.closed_by_server());
}

}  // namespace
}  // namespace corvane
