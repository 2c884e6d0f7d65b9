// The view on a real X server (Xvfb) through the Qt backend: a photograph with
// its body landmarks and on-screen buttons shows, synthetic keys arrive with
// their full codes, and closing the window is noticed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/modules/body/body_module.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/view/elements/fps.h"
#include "lib/view/elements/text.h"
#include "lib/view/gui/gui_controls.h"
#include "lib/view/gui/toolbox.h"
#include "lib/view/view.h"
#include "support/eventually.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"
#include "support/x11.h"

namespace corvane {
namespace {

using namespace corvane::testing;

const char* const PHOTO = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
const char* const TITLE = "Corvane View Test v1";

// The photograph covering 640 x 480, as the camera delivers frames.
cv::Mat camera_frame() {
  cv::Mat photo = cv::imread(PHOTO);
  double scale = std::max(640.0 / photo.cols, 480.0 / photo.rows);
  cv::Mat scaled;
  cv::resize(photo, scaled, {}, scale, scale, cv::INTER_AREA);
  return scaled(cv::Rect((scaled.cols - 640) / 2, (scaled.rows - 480) / 4, 640, 480)).clone();
}

TEST(ViewOnXServer, ShowsThePictureWithLandmarksAndButtonsTakesFullKeyCodesAndNoticesClosing) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  TempDir dir;
  std::filesystem::create_directories(dir / "data");
  std::filesystem::copy(std::filesystem::path(CORVANE_SOURCE_DIR) / "data/assets", dir / "data/assets",
                        std::filesystem::copy_options::recursive);
  ScopedCwd cwd(dir.path());
  {
    Json settings = engine_settings();
    settings["version"] = "1";
    settings["view"] = parse_json(R"({"window_name": "Corvane View Test", "width": 640, "height": 480,
        "transparency": 0, "draw_landmarks": true, "window_position": [40, 30]})");
    ScopedConfig config(settings);
    View view;  // the real Qt window

    // Landmarks: the body model on the photograph, and one scripted right hand.
    cv::Mat frame = camera_frame();
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    BodyModule body(false);
    std::vector<PersonPtr> found = body.process(rgb);
    body.close();
    ASSERT_EQ(found.size(), 1u) << "no body found on the photograph";
    ASSERT_TRUE(found[0]->body()->contains("nose"));
    PointMap hand;
    for (const auto& [index, name] : HAND_LABEL_MAP) {
      int finger = index == 0 ? 0 : (index - 1) / 4, joint = index == 0 ? 0 : (index - 1) % 4 + 1;
      hand.emplace_back(name, Point(0.12 + 0.03 * finger + 0.01 * joint * (finger - 2), 0.93 - 0.035 * joint * (finger == 0 ? 0.6 : 1), 0));
    }
    found[0]->set_hands(std::make_shared<Hands>(Hands::from_points(std::nullopt, hand)));
    People people = {{0, found[0]}};

    // Buttons: a labelled one, the move-window button and an open toolbox.
    auto button = make_gui_control("button", parse_json(R"({"pos": [590, 50], "text": "OK", "radius": 35})"));
    auto mover = make_gui_control("move_window_button", parse_json(R"({"pos": [590, 130], "radius": 30})"));
    auto box = std::dynamic_pointer_cast<Toolbox>(make_gui_control("toolbox", parse_json(R"({"pos": [50, 50], "radius": 30,
        "elements": [{"pos": [120, 50], "skin": "window/center.png", "radius": 25},
                     {"pos": [180, 50], "skin": "window/top_right.png", "radius": 25, "toggle": true}]})")));
    box->set_clicked(cv::Point(50, 50));  // opened by a press
    box->activate(nullptr);
    box->action(nullptr, &view);
    box->set_clicked(std::nullopt);
    box->activate(nullptr);
    auto fps = std::make_shared<FPSElement>();
    fps->set_colour(cv::Scalar(255, 255, 255));
    auto label = std::make_shared<TextElement>("Corvane", cv::Point(10, 470), cv::Scalar(255, 255, 255), 0.7);
    view.set_elements({fps, label, box, button, mover});

    std::string id;
    for (int i = 0; i < 200 && id.empty(); ++i) {
      EXPECT_EQ(view.update(frame, people), -1);
      id = capture(std::string("xdotool search --onlyvisible --name '^") + TITLE + "$' 2>/dev/null | head -n 1");
    }
    ASSERT_FALSE(id.empty()) << "no visible window";
    id.erase(id.find_last_not_of('\n') + 1);
    const unsigned long window = std::stoul(id);
    for (int i = 0; i < 10; ++i) view.update(frame, people);

    cv::Mat shown = grab_window(window);
    ASSERT_EQ(shown.size(), cv::Size(640, 480));
    if (const char* path = std::getenv("CORVANE_VIEW_SCREENSHOT")) cv::imwrite(path, shown);
    cv::Mat mirrored;
    cv::flip(frame, mirrored, 1);
    cv::Rect plain(250, 300, 120, 60);  // no element or landmark there
    EXPECT_LT(cv::norm(shown(plain), mirrored(plain), cv::NORM_L1) / plain.area() / 3, 4.0) << "the mirrored photograph shows";
    EXPECT_GT(cv::norm(shown(cv::Rect(560, 20, 60, 60)), mirrored(cv::Rect(560, 20, 60, 60)), cv::NORM_L1) / 3600 / 3, 20.0)
        << "the button is drawn over it";

    // Keys reach the window under the pointer (no window manager here).
    struct Key {
      const char* name;
      int code;
    };
    std::vector<Key> keys = {{"ctrl+c", 3}, {"ctrl+q", 17}, {"R", 82}, {"r", 114}, {"Escape", 27}};
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int d = 0; d < 10; ++d) keys.push_back({digits[d], 48 + d});
    capture("xdotool mousemove --window " + id + " 320 240");
    // One key of the run may be typed once more when nothing came: once in
    // several whole runs (after the earlier tests' engines changed the
    // server's key map) the view got nothing for "R" although xdotool
    // succeeded. A view that loses keys still fails on the next one.
    int retyped = 0;
    for (const Key& k : keys) {
      std::optional<int> got = -1;
      for (int attempt = 0; attempt < 2 && got == -1; ++attempt) {
        if (attempt > 0 && retyped++ > 0) break;
        auto typing =
            std::async(std::launch::async, [&] { return std::system(("xdotool key " + std::string(k.name)).c_str()); });
        // Bounded by time, not by passes: xdotool's start can take seconds on a busy machine.
        eventually([&] { return (got = view.update(frame, people)) != -1; }, std::chrono::seconds(20));
        EXPECT_EQ(typing.get(), 0);
      }
      EXPECT_EQ(got, k.code) << k.name;
    }

    EXPECT_FALSE(view.closed());
    ask_to_close(window);
    EXPECT_TRUE(eventually([&] {
      view.update(frame, people);
      return view.closed();
    }, std::chrono::seconds(20))) << "closing the window sets closed";
    view.close();
  }
}

}  // namespace
}  // namespace corvane
