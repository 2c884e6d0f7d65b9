#include "lib/view/gui/toolbox.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/view/gui/gui_controls.h"
#include "support/gui_fixture.h"

namespace corvane {
namespace {

// A driver that the processor treats as the mode controller.
class SwapRecorder : public Driver {
 public:
  DriverRole role() const override { return DriverRole::ModeController; }
  const OperationTable& operations() const override {
    static const OperationTable table = [] {
      OperationTable t = Driver::base_operations();
      t.def("swap_mode", [](Driver& self, const Json& args) -> PreparedCall {
        return [&self, args] {
          static_cast<SwapRecorder&>(self).swaps.push_back(args.at(0).get<std::string>());
          return Json();
        };
      });
      return t;
    }();
    return table;
  }
  std::vector<std::string> swaps;
};

struct ToolboxTest : testing::GuiFixture {
  ToolboxTest() {
    install_drivers({{"keyboard", keyboard}, {"mouse", mouse}, {"mode_controller", modes}});
  }
  // The toolbox at (100, 100); children at (200, 100), (230, 100) overlapping
  // the first, and (120, 100) overlapping the toolbox itself.
  std::shared_ptr<Toolbox> make() {
    auto control = make_gui_control("toolbox", parse_json(R"({"file": "toolbox.py", "name": "toolbox", "pos": [100, 100],
      "toggle": false, "elements": [
        {"pos": [200, 100], "action": {"class": "keyboard", "method": "press", "args": ["a"]}},
        {"pos": [230, 100], "action": {"class": "mode_controller", "method": "swap_mode", "args": ["games"]}},
        {"pos": [120, 100], "radius": 20}]})"));
    auto box = std::dynamic_pointer_cast<Toolbox>(control);
    EXPECT_NE(box, nullptr);
    return box;
  }
  // What the view's mouse handling does for one click: hit test, set, and later clear.
  static bool click(ViewElement& e, cv::Point p) {
    if (!e.visible || !e.contains(p)) return false;
    e.set_clicked(p);
    return true;
  }
  std::vector<bool> shown(const Toolbox& box) {
    std::vector<bool> out;
    for (const auto& c : box.elements()) out.push_back(c->visible);
    return out;
  }
  std::shared_ptr<SwapRecorder> modes = std::make_shared<SwapRecorder>();
};

TEST_F(ToolboxTest, PressesOpenAndCloseTheGroup) {
  auto box = make();
  ASSERT_EQ(box->elements().size(), 3u);
  EXPECT_EQ(shown(*box), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(box->contains({200, 100}));  // closed: a hidden child is not there
  EXPECT_TRUE(box->toggle());               // "toggle": false still builds a toggle

  for (bool open : {true, false}) {
    ASSERT_TRUE(click(*box, {100, 100}));
    EXPECT_EQ(box->target(), nullptr);
    EXPECT_TRUE(pass(*box));
    EXPECT_FALSE(pass(*box));  // once per press
    box->set_clicked(std::nullopt);
    EXPECT_FALSE(pass(*box));
    EXPECT_EQ(box->triggered(), open);  // keeps its pressed look while open
    EXPECT_EQ(shown(*box), (std::vector<bool>{open, open, open}));
  }
}

TEST_F(ToolboxTest, ChildrenAreHitRoutedAndFireAsButtonsOfTheirOwn) {
  auto box = make();
  click(*box, {100, 100});
  pass(*box);
  box->set_clicked(std::nullopt);
  pass(*box);

  // Overlaps: the toolbox before a child, the earlier of two children first.
  EXPECT_TRUE(box->contains({115, 100}));
  EXPECT_EQ(box->target(), nullptr);
  EXPECT_TRUE(box->contains({215, 100}));
  EXPECT_EQ(box->target(), box->elements()[0].get());

  // A key press fires once per press; the child shows its pressed look only while held.
  ASSERT_TRUE(click(*box, {200, 100}));
  EXPECT_TRUE(box->elements()[0]->clicked().has_value());
  EXPECT_FALSE(box->ButtonElement::clicked().has_value());
  for (int frame = 0; frame < 3; ++frame) pass(*box);
  EXPECT_TRUE(box->elements()[0]->triggered());
  box->set_clicked(std::nullopt);
  pass(*box);
  EXPECT_FALSE(box->elements()[0]->triggered());
  auto log = keyboard->log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "down a"), 1);
  EXPECT_TRUE(box->triggered());  // the group stays open
  EXPECT_EQ(shown(*box), (std::vector<bool>{true, true, true}));

  // A click that hits nothing leaves the child as the target.
  EXPECT_FALSE(box->contains({10, 10}));
  EXPECT_EQ(box->target(), box->elements()[0].get());
  EXPECT_TRUE(box->contains({100, 100}));
  EXPECT_EQ(box->target(), nullptr);
}

TEST_F(ToolboxTest, TheTargetsOwnOperationDecidesWhereTheActionRuns) {
  auto box = make();
  click(*box, {100, 100});
  pass(*box);
  box->set_clicked(std::nullopt);
  pass(*box);
  EXPECT_FALSE(box->method());  // the toolbox's own action: pool

  // A child bound to the mode controller: the processor sees the mode
  // controller's operation and runs the action inline, on the main thread.
  ASSERT_TRUE(click(*box, {245, 100}));
  ASSERT_TRUE(box->method());
  EXPECT_EQ(box->method().driver->role(), DriverRole::ModeController);
  EXPECT_EQ(box->method().name(), "swap_mode");
  EXPECT_TRUE(pass(*box));
  EXPECT_EQ(modes->swaps, std::vector<std::string>{"games"});
  box->set_clicked(std::nullopt);
  pass(*box);

  // A pool action goes to the child's own strand, behind which its release waits.
  ThreadPool pool(2);
  ASSERT_TRUE(click(*box, {200, 100}));
  ASSERT_TRUE(box->activate(nullptr));
  EXPECT_EQ(box->method().name(), "press");
  box->submit_action(pool, nullptr, nullptr);
  pool.shutdown();
  auto log = keyboard->log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "down a"), 1);
}

TEST_F(ToolboxTest, AnEntryWithoutElementsIsRefused) {
  for (const char* entry : {R"({"pos": [1, 1]})", R"({"pos": [1, 1], "elements": []})", R"({"pos": [1, 1], "elements": null})"}) {
    try {
      make_gui_control("toolbox", parse_json(entry));
      ADD_FAILURE() << entry;
    } catch (const PoseEmptyError& e) {
      EXPECT_STREQ(e.what(), "No elements provided for the toolbox.");
    }
  }
  // The unit table picks each unit's own class.
  EXPECT_EQ(gui_control_class(gui_control_units().get("toolbox"))->name, "Toolbox");
  EXPECT_EQ(gui_control_class(gui_control_units().get("button"))->name, "ButtonElement");
  EXPECT_THROW(gui_control_units().get("joystick"), KeyError);
}

}  // namespace
}  // namespace corvane
