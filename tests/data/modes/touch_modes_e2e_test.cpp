// The shipped touch pinch and inking pen modes end to end, headless: the real
// engine loop (camera, processor, view on the fake window layer, drivers on
// the recording backends) with scripted hand landmarks, one person a frame.
// The frames come at a camera's pace, so the grace after which a hand that
// left lets go has passed by the end.
#include <gtest/gtest.h>

#include <algorithm>

#include "data/poses/plugins/touch_mouse.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/system.h"
#include "support/engine_run.h"
#include "support/pointer_records.h"
#include "support/touch_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Hands by frame: the k-th frame the module sees gets the k-th entry (the
// last one again beyond the script); none is a frame without anybody.
class ScriptedHandsModule : public Module {
 public:
  explicit ScriptedHandsModule(std::vector<std::optional<PersonPtr>> script) : script_(std::move(script)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override {
    const std::optional<PersonPtr>& p = script_[std::min(next_++, script_.size() - 1)];
    if (!p) return {};
    return {*p};
  }
  void close() override {}

 private:
  std::vector<std::optional<PersonPtr>> script_;
  size_t next_ = 0;
};

struct TouchE2E : ::testing::Test {
  std::shared_ptr<platform::PointerRecorder> pointer = std::make_shared<platform::PointerRecorder>();
  std::shared_ptr<platform::InputRecorder> input = std::make_shared<platform::InputRecorder>();

  void run(const char* mode_file, std::vector<std::optional<PersonPtr>> script) {
    EngineRun run(read_json_file(source_dir() / "data/modes" / mode_file),
                  parse_json(R"({"poses": {"release_after_lost": 0.2}})"));
    run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
    run.classes.keyboard = [this] { return std::make_shared<WindowsKeyboard>(input); };
    run.classes.mouse = [this] { return std::make_shared<Waitless<WindowsMouse>>(0.2, input); };
    run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
    run.classes.touch = [this] { return std::make_shared<WindowsTouch>(2, 2, pointer, input); };
    run.classes.mouse_pen = [this] { return std::make_shared<Waitless<PenMouse>>(0.2, input, pointer); };
    auto hands = std::make_shared<ScriptedHandsModule>(script);
    run.modules = [hands](const std::string& name) -> ModulePtr {
      if (name == "hands") return hands;
      return Processor::default_module_factory(name);
    };
    auto source = std::make_shared<FaceFrameSource>(std::vector<FaceStep>(script.size(), FaceStep{{0, 0}, false}));
    source->pace = std::chrono::milliseconds(33);
    ::testing::internal::CaptureStdout();
    run.run(source);
    ::testing::internal::GetCapturedStdout();
  }
};

std::vector<std::optional<PersonPtr>> repeat(int n, std::optional<PersonPtr> p) { return std::vector(n, p); }
std::vector<std::optional<PersonPtr>> then(std::initializer_list<std::vector<std::optional<PersonPtr>>> parts) {
  std::vector<std::optional<PersonPtr>> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The screen point the touch mouse maps a hand to through its shipped box,
// drawn on the 640 x 480 camera frame.
cv::Point2d touch_point(const TouchHand& h) {
  const Hand hand(Side::RIGHT, touch_hand_points(h));
  const cv::Vec3d p = plugins::touch_mouse::TouchMouse::get_hand_point(hand);
  return *box_to_screen({320, 240, 320, 240, cv::Size(640, 480)}, frame_pixels(p[0], p[1], {640, 480}), {1920, 1080},
                        ScreenRounding::truncate);
}

TEST_F(TouchE2E, TouchPinchModePressesMovesAddsTheOtherHandAndLiftsWhenTheHandLeaves) {
  const TouchHand r_open{.palm = {0.75, 0.7}, .unit = 0.1}, l_open{.palm = {0.55, 0.7}, .unit = 0.1};
  TouchHand r_pinch = r_open, l_pinch = l_open;
  r_pinch.index = l_pinch.index = true;
  auto both = [](const TouchHand& l, const TouchHand& r) { return person_with_touch_hands(l, r); };
  run("touch_pinch.json", then({repeat(3, both(l_open, r_open)), repeat(4, both(l_open, r_pinch)),
                                repeat(4, both(l_pinch, r_pinch)), repeat(2, both(l_open, r_pinch)),
                                repeat(2, both(l_open, r_open)), repeat(3, both(l_open, r_pinch)),
                                repeat(20, std::nullopt)}));

  // Each frame as its contacts' ids and flags, runs of equal frames once.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> shapes;
  for (const auto& frame : pointer->touch_frames(true)) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shape;
    for (const auto& c : frame) shape.emplace_back(c.pointerInfo.pointerId, c.pointerInfo.pointerFlags);
    if (shapes.empty() || shapes.back() != shape) shapes.push_back(shape);
  }
  using S = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(shapes, (std::vector<S>{{{0, DOWN}},
                                    {{0, UPDATE}},
                                    {{0, UPDATE}, {1, DOWN}},
                                    {{0, UPDATE}, {1, UPDATE}},
                                    {{0, UPDATE}, {1, UP}},
                                    {{0, UPDATE}},
                                    {{0, UP}},
                                    {{0, DOWN}},
                                    {{0, UPDATE}},
                                    {{0, UP}}}));
  EXPECT_TRUE(pointer->contacts_down().empty()) << "the hand left: lifted after the grace";

  // Contact 0 goes down where the dominant hand points, on its smoothed way from the open hand's point
  // to the pinching one's; contact 1 likewise for the other hand.
  auto between = [](const platform::POINT& p, cv::Point2d a, cv::Point2d b) {
    const double slack = 2;
    return p.x >= std::min(a.x, b.x) - slack && p.x <= std::max(a.x, b.x) + slack &&
           p.y >= std::min(a.y, b.y) - slack && p.y <= std::max(a.y, b.y) + slack;
  };
  const auto frames = pointer->touch_frames(true);
  const auto& first = frames.front().front().pointerInfo.ptPixelLocation;
  EXPECT_TRUE(between(first, touch_point(r_open), touch_point(r_pinch)))
      << first.x << ", " << first.y << " between " << touch_point(r_open) << " and " << touch_point(r_pinch);
  for (const auto& frame : frames) {
    if (frame.size() == 2 && frame[1].pointerInfo.pointerFlags == static_cast<std::int32_t>(DOWN)) {
      const auto& second = frame[1].pointerInfo.ptPixelLocation;
      EXPECT_TRUE(between(second, touch_point(l_open), touch_point(l_pinch)))
          << second.x << ", " << second.y << " between " << touch_point(l_open) << " and " << touch_point(l_pinch);
    }
  }
  EXPECT_TRUE(input->buttons_down().empty());
}

TEST_F(TouchE2E, InkingPenModeLandsDrawsPressesKeysAndLiftsWhenTheHandLeaves) {
  const TouchHand open{.palm = {0.75, 0.75}, .unit = 0.1};
  TouchHand drawing = open, ring = open;
  drawing.index = true;
  ring.ring = true;
  auto right = [](const TouchHand& h) { return person_with_touch_hand(Side::RIGHT, h); };
  run("inking_pen.json", then({repeat(3, right(open)), repeat(6, right(drawing)), repeat(3, right(ring)),
                               repeat(20, std::nullopt)}));

  const auto frames = pointer->pen_frames(true);
  ASSERT_GE(frames.size(), 4u);
  // The first move lifts the new pen and lands it at the palm's point, the box's centre.
  EXPECT_EQ(frames[1].DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags, static_cast<std::int32_t>(DOWN));
  EXPECT_EQ(frames[1].DUMMYUNIONNAME.penInfo.pointerInfo.ptPixelLocation.x, 960);
  EXPECT_EQ(frames[1].DUMMYUNIONNAME.penInfo.pointerInfo.ptPixelLocation.y, 540);
  const bool drew = std::any_of(frames.begin(), frames.end(), [](const platform::POINTER_TYPE_INFO& f) {
    return f.DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags == static_cast<std::int32_t>(UPDATE);
  });
  EXPECT_TRUE(drew) << "the pinch drags the pen in contact";
  EXPECT_EQ(frames.back().DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags, static_cast<std::int32_t>(UP));
  EXPECT_FALSE(pointer->pen_in_contact()) << "the hand left: lifted after the grace";
  EXPECT_EQ(input->typed_text(), "ppp") << "one press a frame of the ring pinch";
  EXPECT_TRUE(input->keys_down().empty());
}

}  // namespace
}  // namespace corvane
