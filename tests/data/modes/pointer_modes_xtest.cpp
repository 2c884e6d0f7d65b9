// The hand mouse for games and the samurai swipe example modes end to end on
// a real X server (Xvfb): the real engine loop with scripted hand landmarks,
// the desktop drivers carrying the game-path moves and the button through
// XTest, and the real pointer and buttons of the server checked; the view is
// the real Qt window, of which a screenshot is written.

#include <gtest/gtest.h>

#include <atomic>

#include "lib/modules/hands/hands_module.h"
#include "lib/view/elements/aoi.h"
#include "support/grid_hands.h"
#include "support/photos.h"
#include "support/shipped_modes.h"

// Last: Xlib's macros clash with names in the engine's headers.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// The pixel of the image nearest `at`, within `radius`, that has `colour`; none without one.
std::optional<cv::Point> nearest_pixel(const cv::Mat& image, cv::Point at, int radius, cv::Vec3b colour) {
  std::optional<cv::Point> best;
  for (int y = std::max(0, at.y - radius); y <= std::min(image.rows - 1, at.y + radius); ++y)
    for (int x = std::max(0, at.x - radius); x <= std::min(image.cols - 1, at.x + radius); ++x)
      if (image.at<cv::Vec3b>(y, x) == colour && (!best || cv::norm(cv::Point(x, y) - at) < cv::norm(*best - at)))
        best = cv::Point(x, y);
  return best;
}

// One hand (or nobody) per frame, as the hand module would report them.
using HandScript = std::vector<std::optional<GridHand>>;

HandScript repeat(std::optional<GridHand> shape, int count) { return HandScript(count, shape); }
HandScript concat(std::initializer_list<HandScript> parts) {
  HandScript all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Finds the right hand of the script's current frame (`frame`, set as each
// frame is read), or nobody.
class ScriptedHandsModule : public Module {
 public:
  ScriptedHandsModule(const HandScript& script, const std::atomic<size_t>& frame) : script_(script), frame_(frame) {}
  std::vector<PersonPtr> process(const cv::Mat&) override {
    const std::optional<GridHand>& shape = script_.at(std::min(frame_.load(), script_.size() - 1));
    if (!shape) return {};
    return {person_with_grid_hand(Side::RIGHT, *shape)};
  }
  void close() override {}

 private:
  const HandScript& script_;
  const std::atomic<size_t>& frame_;
};

struct PointerModesOnXServer : EngineOnXServer {
  std::atomic<size_t> frame{0};

  ~PointerModesOnXServer() override {
    if (dpy != nullptr) release_everything(dpy);
  }
  // The shipped example mode on the X server's drivers, fed `script` one frame
  // every 33 ms; `sample` runs as each frame is read, before it is processed.
  void run_mode(const char* mode, const HandScript& script, std::function<void(size_t)> sample) {
    EngineRun run(shipped_mode(mode));
    use_x_drivers(run);
    run.modules = [&](const std::string&) -> ModulePtr { return std::make_shared<ScriptedHandsModule>(script, frame); };
    auto source = std::make_shared<FaceFrameSource>(std::vector<FaceStep>(script.size(), FaceStep{{0, 0}, false}));
    source->pace = std::chrono::milliseconds(33);
    source->on_frame = [&](size_t i) {
      sample(i);
      frame = i;
    };
    run.run(source);
  }
};

// On the 1280 x 1024 screen the right hand's box (320, 240, 320, 240) scales by 4 and 16 / 3.75.
TEST_F(PointerModesOnXServer, HandMouseForGamesPutsTheRealPointerWhereThePalmIsInTheBox) {
  const GridHand first{.palm = {0.625, 0.625}}, second{.palm = {0.875, 0.875}};
  // A second without a hand first: the smoother's start at 0 then weighs little,
  // and no early target reaches the screen's corner.
  HandScript script = concat({repeat(std::nullopt, 30), repeat(first, 45)});
  for (int i = 1; i <= 10; ++i) script.push_back(GridHand{.palm = {0.625 + 0.025 * i, 0.625 + 0.025 * i}});
  script = concat({script, repeat(second, 45), repeat(std::nullopt, 10)});
  std::vector<cv::Point> at;
  cv::Mat shot;
  run_mode("hand_mouse_gaming", script, [&](size_t i) {
    at.push_back(pointer());
    if (i == 70) shot = screenshot("hand_mouse_gaming_view");
  });
  ASSERT_EQ(at.size(), script.size());
  EXPECT_EQ(at[29], cv::Point(640, 512)) << "no hand: the pointer stays";
  const cv::Point settled_first = at[74], settled_second = at[129];
  EXPECT_NEAR(settled_first.x, 320, 6) << "palm (400, 300) of the frame";
  EXPECT_NEAR(settled_first.y, 256, 6);
  EXPECT_NEAR(settled_second.x, 960, 6) << "palm (560, 420)";
  EXPECT_NEAR(settled_second.y, 768, 6);
  EXPECT_EQ(at.back(), at[134]) << "the hand gone: the pointer stays";
  EXPECT_EQ(buttons_down(dpy), 0u);

  ASSERT_FALSE(shot.empty()) << "no engine window found";
  ASSERT_EQ(shot.size(), cv::Size(640, 480));
  EXPECT_EQ(shot.at<cv::Vec3b>(360, 320), cv::Vec3b(230, 230, 230)) << "the box's left edge";
  EXPECT_EQ(shot.at<cv::Vec3b>(240, 480), cv::Vec3b(230, 230, 230)) << "its top edge";
  EXPECT_EQ(shot.at<cv::Vec3b>(300, 400), cv::Vec3b(0, 0, 255)) << "the red dot on the palm";
}

// The photograph handSrc.jpg through the camera path and the real hand module:
// the box stands where the palm's size puts it and the red dot sits on the
// palm, where the hand module finds it in the mirrored picture the view shows.
TEST_F(PointerModesOnXServer, HandMouseForGamesDrawsTheBoxAndTheDotOnThePalmOfAPhotographedHand) {
  // The module takes the camera's picture (RGB) and gives points mirrored, as
  // the view shows them; tracking over the frames before the screenshot moves
  // them a little from the first detection.
  HandsModule module;
  std::vector<PersonPtr> found;
  for (int i = 0; i < 30; ++i) found = module.process(photo("handSrc.jpg"));
  ASSERT_EQ(found.size(), 1u);
  const Hands& hands = *found[0]->hands();
  const Side side = hands[Side::RIGHT] && *hands[Side::RIGHT] ? Side::RIGHT : Side::LEFT;
  const Hand& hand = *hands[side];
  const cv::Point palm(static_cast<int>(hand.palm_center()[0] * 640), static_cast<int>(hand.palm_center()[1] * 480));
  // The box of the mode's entry at factor 1 (the start, kept between the two
  // limits), or 0.6 for a far hand.
  const double factor = hand.palm_scalar() <= AOIElement::FAR ? 0.6 : 1.0;
  const int width = static_cast<int>(320 * factor), height = static_cast<int>(240 * factor);
  const cv::Point corner(480 - width / 2, 360 - height / 2);

  Json mode = read_json_file(source_dir() / "data/modes/hand_mouse_gaming.json");
  mode["config"]["hand"] = side == Side::RIGHT ? "right" : "left";
  // The photographed hand steers, whichever side it is; the entry's box stays.
  EngineRun run(mode);
  use_x_drivers(run);
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 40));
  source->picture = cv::imread(std::string(CORVANE_TEST_DATA) + "/photos/handSrc.jpg");
  source->pace = std::chrono::milliseconds(33);
  cv::Mat shot;
  source->on_frame = [&](size_t i) {
    if (i == 35) shot = screenshot("hand_mouse_gaming_photo");
  };
  run.run(source);

  ASSERT_FALSE(shot.empty()) << "no engine window found";
  ASSERT_EQ(shot.size(), cv::Size(640, 480));
  const cv::Vec3b edge(230, 230, 230);
  EXPECT_EQ(shot.at<cv::Vec3b>(corner.y + height / 2, corner.x), edge) << "the box's left edge at x " << corner.x;
  EXPECT_EQ(shot.at<cv::Vec3b>(corner.y, corner.x + width / 2), edge) << "its top edge at y " << corner.y;
  const std::optional<cv::Point> red = nearest_pixel(shot, palm, 3, cv::Vec3b(0, 0, 255));
  EXPECT_TRUE(red) << "no red dot within 3 pixels of the palm at " << palm;
  EXPECT_EQ(buttons_down(dpy), 0u);
}

TEST_F(PointerModesOnXServer, SamuraiSwipeHoldsTheRealLeftButtonWhileTheThumbIsSpreadAndLetsGoWhenTheHandIsGone) {
  // The middle fingertip lies (1, -6) units of 1/16 from the palm centre.
  auto flat = [](cv::Point2d tip, double spread) {
    return GridHand{.palm = {tip.x - 0.0625, tip.y + 0.375}, .spread = spread};
  };
  HandScript script = repeat(flat({0.625, 0.625}, 0.0), 20);
  for (int i = 0; i < 20; ++i) script.push_back(flat({0.625 + 0.0125 * i, 0.625 + 0.0125 * i}, 0.75));
  script = concat({script, repeat(std::nullopt, 45)});
  std::vector<unsigned> buttons;
  std::vector<cv::Point> at;
  run_mode("samurai_swipe", script, [&](size_t) {
    buttons.push_back(buttons_down(dpy));
    at.push_back(pointer());
  });
  ASSERT_EQ(buttons.size(), script.size());
  EXPECT_EQ(buttons[19], 0u) << "thumb at the index finger: no button";
  EXPECT_LT(at[19].x, 640) << "the tip left of the box's centre";
  EXPECT_EQ(buttons[35], Button1Mask) << "thumb spread: the left button is down";
  EXPECT_GT(at[40].x, at[19].x + 50) << "and the pointer swipes right";
  EXPECT_GT(at[40].y, at[19].y + 50) << "and down";
  EXPECT_EQ(buttons[48], Button1Mask) << "nobody for a quarter of a second: still held";
  EXPECT_EQ(buttons.back(), 0u) << "nobody for longer than the grace: let go";
  EXPECT_EQ(buttons_down(dpy), 0u);
}

}  // namespace
}  // namespace corvane
