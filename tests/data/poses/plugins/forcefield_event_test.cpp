// The depth buttons: levels from the hand's size, steadiness over the ring,
// the walk through the buttons, what is released when, and the entry's texts.

#include "data/poses/plugins/forcefield_event.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::forcefield_event::ForcefieldEvent;

// A right hand whose wrist-to-little-knuckle distance is `depth`.
PersonPtr hand_at_depth(double depth) {
  auto person = std::make_shared<Person>();
  // The left hand comes first in from_points and is absent here; only the right hand, the one the
  // entries watch, is given.
  person->set_hands(std::make_shared<Hands>(
      Hands::from_points(std::nullopt, PointMap{{"wrist", Point(0, 0, 0)}, {"pinky_base", Point(depth, 0, 0)}})));
  return person;
}

struct Forcefield : HandPoseFixture {
  // The extra text lands directly behind the button list, so it has to bring its own leading
  // comma.
  std::shared_ptr<ForcefieldEvent> pose(const std::string& buttons, const std::string& extra = "") {
    return build<ForcefieldEvent>("forcefield_event", R"({"hand": "right", "buttons": )" + buttons + extra + "}");
  }
  // `count` frames with the hand at `depth` (none: without the hand).
  void frames(ForcefieldEvent& ff, std::optional<double> depth, int count = 10) {
    for (int i = 0; i < count; ++i) {
      // Each frame takes 10 ms of the fake clock, so the default run of ten lasts 0.1 s and fifty
      // last 0.5 s.
      clock.advance(0.01);
      // Without a depth there is still a person in the frame, only no hand; an empty frame is a
      // separate case that a test runs directly.
      run_frame(ff, {depth ? hand_at_depth(*depth) : person_without_hands()});
    }
  }
  // Returns what was logged since the last call and empties both logs. Mouse entries come before
  // key entries whatever their real order, so a result proves order only within one device.
  std::vector<std::string> sent() {
    std::vector<std::string> all;
    for (auto* log : {&mouse->log, &keyboard->log})
      for (const std::string& e : log->entries()) all.push_back((log == &mouse->log ? "mouse " : "key ") + e);
    mouse->log.clear();
    keyboard->log.clear();
    return all;
  }
};

TEST_F(Forcefield, TheRangeIsCutIntoOneBandMoreThanThereAreButtons) {
  auto three = pose(R"(["a_hold", "b_hold", "c_hold"])");
  // Three buttons cut the range from 0.1 to 0.3 into four bands of 0.05, which puts the boundaries
  // at 0.15, 0.2 and 0.25.
  const std::vector<double> b = three->depth_boundaries();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_NEAR(b[0], 0.15, 1e-12);
  EXPECT_NEAR(b[1], 0.2, 1e-12);
  EXPECT_NEAR(b[2], 0.25, 1e-12);
  // A depth exactly on a boundary belongs to the band above it, and a depth past the end of the
  // range stays at the last level. The boundaries are taken from b, since a literal 0.15 might
  // differ from the computed value in its last bit.
  const std::pair<double, int> levels[] = {{0.12, 0}, {0.16, 1}, {0.21, 2}, {0.26, 3}, {0.31, 3}, {b[0], 1}, {b[2], 3}};
  for (auto [depth, level] : levels) {
    EXPECT_EQ(three->_get_hand_depth_level(*(*hand_at_depth(depth)->hands())[Side::RIGHT]), level) << depth;
  }

  auto one = pose(R"(["a_hold"])");
  EXPECT_NEAR(one->depth_boundaries().at(0), 0.2, 1e-12);
  // The pose is built after this change, so its range runs from 0.3 down to 0.1. No depth may then
  // select a middle button, only level 0 or the last one.
  settings.store().merge_in_memory(parse_json(R"({"forcefield": {"forcefields_start": 0.3, "forcefields_end": 0.1}})"));
  auto reversed = pose(R"(["a_hold", "b_hold", "c_hold"])");
  for (double depth : {0.05, 0.12, 0.16, 0.2, 0.31}) {
    const int level = reversed->_get_hand_depth_level(*(*hand_at_depth(depth)->hands())[Side::RIGHT]);
    EXPECT_TRUE(level == 0 || level == 3) << depth << " gives " << level;
  }
}

TEST_F(Forcefield, ALevelActsAfterTenSteadyFramesWithTheHandAndAnotherLevelRestartsTheRun) {
  auto ff = pose(R"(["a_hold"])");
  // With one button the boundary is 0.2, so 0.25 is level 1; nine frames are one short of a steady
  // run.
  frames(*ff, 0.25, 9);
  EXPECT_TRUE(sent().empty()) << "nine frames";
  frames(*ff, std::nullopt, 3);
  frames(*ff, 0.25, 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"key down a"}) << "frames without the hand neither count nor break";

  auto other = pose(R"(["b_hold"])");
  frames(*other, 0.25, 9);
  // One frame at level 0 breaks the run: the nine before it are lost, and the nine after it need a
  // tenth.
  frames(*other, 0.1, 1);
  frames(*other, 0.25, 9);
  EXPECT_TRUE(sent().empty());
  frames(*other, 0.25, 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"key down b"});
}

TEST_F(Forcefield, TheWalkOfAMouseHoldAndAKeyPress) {
  auto ff = pose(R"(["mouse_left_hold", "w_press"])");  // boundaries 0.1667 and 0.2333
  frames(*ff, 0.12);
  EXPECT_TRUE(sent().empty());
  frames(*ff, 0.2);
  EXPECT_EQ(sent(), std::vector<std::string>{"mouse down left"});
  // Going deeper releases nothing: the press is complete in itself, and the left button from level
  // 1 stays down.
  frames(*ff, 0.28);
  EXPECT_EQ(sent(), (std::vector<std::string>{"key down w", "key wait 0.1", "key up w"}));
  EXPECT_EQ(mouse->held(), std::set<std::string>{"left"});
  frames(*ff, 0.2);
  EXPECT_EQ(sent(), std::vector<std::string>{"mouse up left"}) << "the first steady frame back releases";
  frames(*ff, 0.2, 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"mouse down left"}) << "and the next one takes it again";
  frames(*ff, 0.12);
  EXPECT_EQ(sent(), std::vector<std::string>{"mouse up left"}) << "w is no longer held: its release sends nothing";
  // Back at level 0 both flags are cleared, also the one of the press that had nothing left to
  // release.
  EXPECT_EQ(ff->triggered(), (std::vector<bool>{false, false}));
  EXPECT_EQ(ff->triggered_level(), 0);
}

TEST_F(Forcefield, AnEmptyTextSendsNothingAndAnUnknownWordIsTriggeredWithoutSending) {
  auto ff = pose(R"(["w_hold", "", "q_tap"])");  // boundaries 0.15, 0.2, 0.25
  frames(*ff, 0.16);
  frames(*ff, 0.21);
  // The empty text still moves the triggered level to 2, although its own flag stays false in the
  // check further down.
  EXPECT_EQ(ff->triggered_level(), 2);
  frames(*ff, 0.26);
  EXPECT_EQ(sent(), std::vector<std::string>{"key down w"});
  EXPECT_EQ(ff->triggered(), (std::vector<bool>{true, false, true}));
  // Falling from level 3 to 0 clears all three flags at once, but only w has a release to send.
  frames(*ff, 0.12);
  EXPECT_EQ(sent(), std::vector<std::string>{"key up w"});
  EXPECT_EQ(ff->triggered(), (std::vector<bool>{false, false, false}));
}

TEST_F(Forcefield, WhatIsHeldIsLetGoWhenTheHandIsLostAndOnTheReleaseHook) {
  auto ff = pose(R"(["mouse_left_hold", "w_hold"])");
  frames(*ff, 0.2);
  frames(*ff, 0.28);
  ASSERT_EQ(sent(), (std::vector<std::string>{"mouse down left", "key down w"}));
  // The hand is missing while the person stays, and 50 frames of 0.01 s stay within the time a
  // loss is tolerated.
  frames(*ff, std::nullopt, 50);  // half a second without the hand
  EXPECT_TRUE(sent().empty()) << "a short loss changes nothing";
  // With the 0.5 s before it the hand has now been gone for about 1.1 s. The release is sent by
  // the next frame that runs, even one with nobody in it.
  clock.advance(0.6);
  run_frame(*ff, {});
  EXPECT_EQ(sent(), (std::vector<std::string>{"mouse up left", "key up w"}));
  EXPECT_EQ(ff->triggered_level(), 0);
  EXPECT_FALSE(ff->holds_input());

  frames(*ff, 0.28, 9);
  EXPECT_TRUE(sent().empty()) << "the run of levels starts afresh";
  frames(*ff, 0.28, 1);
  // The hand went straight to level 2, so only that level's button is taken; the mouse button of
  // level 1 is not pressed on the way.
  EXPECT_EQ(sent(), std::vector<std::string>{"key down w"});
  ff->release_held();  // a mode swap, the shutdown
  EXPECT_EQ(sent(), std::vector<std::string>{"key up w"});
  EXPECT_EQ(ff->triggered_level(), 0);
}

TEST_F(Forcefield, TheReleaseWaitsBehindAQueuedTrigger) {
  auto ff = pose(R"(["mouse_left_hold"])");
  // Submitted actions wait in this pool until drain, which lets the test ask for the release
  // before the trigger has run.
  BlockedPool actions;
  for (int i = 0; i < 10; ++i) {
    PersonPtr person = hand_at_depth(0.25);
    // Ten frames at one level make the tenth the steady one, and the log below expects a single
    // press from the whole loop.
    if (ff->activate(person)) ff->submit_action(actions.pool, person, nullptr);
  }
  // If this released at once, the up would come before the queued down and the button would stay
  // held after the drain.
  ff->release_held();
  actions.drain();
  EXPECT_EQ(sent(), (std::vector<std::string>{"mouse down left", "mouse up left"}));
  EXPECT_TRUE(mouse->held().empty());
}

TEST_F(Forcefield, EntryErrorsNameTheTextOrTheKey) {
  // A mouse text has three parts and a key text exactly two, which is why "page_up_hold" is
  // refused. An unknown operation is an error for the mouse only: "q_tap" is accepted in a test
  // above.
  const std::pair<const char*, const char*> values[] = {
      {R"(["mouse_left"])", "The forcefield button \"mouse_left\" must be \"mouse_<button>_<operation>\""},
      {R"(["w_hold", "page_up_hold"])", "The forcefield button \"page_up_hold\" must be \"<key>_hold\" or \"<key>_press\""},
      {R"(["w"])", "The forcefield button \"w\" must be \"<key>_hold\" or \"<key>_press\""},
      {R"(["mouse_left_jump"])", "The forcefield button \"mouse_left_jump\" names no operation of the mouse: \"jump\""},
      {R"(["w_hold", "shfit_hold"])", "The forcefield button \"shfit_hold\" names no key: \"shfit\""},
      {R"(["_press"])", "The forcefield button \"_press\" names no key: \"\""},
  };
  for (const auto& [buttons, message] : values) {
    EXPECT_EQ(refusal<ValueError>("forcefield_event", std::string(R"({"hand": "right", "buttons": )") + buttons + "}"),
              message);
  }
  EXPECT_EQ(refusal<PoseEmptyError>("forcefield_event", R"({"hand": "right", "buttons": []})"),
            "No buttons provided for forcefield event.");
  // A missing list gives the same error as an empty one.
  EXPECT_EQ(refusal<PoseEmptyError>("forcefield_event", R"({"hand": "right"})"), "No buttons provided for forcefield event.");
  EXPECT_EQ(refusal<TypeError>("forcefield_event", R"({"hand": "right", "buttons": "w_hold"})"),
            "The forcefield event \"buttons\" must be a list of texts, not 'w_hold'");
  // The ring keeps every frame of the buffer: its size is bounded.
  const std::pair<const char*, const char*> sizes[] = {
      {"0", "The forcefield event \"depth_buffer_size\" must be from 1 to 1000, not 0"},
      {"1001", "The forcefield event \"depth_buffer_size\" must be from 1 to 1000, not 1001"},
      {"1e19", "The forcefield event \"depth_buffer_size\" must be from 1 to 1000, not 1e+19"},
  };
  // The size is pasted in as bare JSON, so 1e19 arrives as a number. It is beyond a signed 64-bit
  // integer, and the message has to show it as given, not a converted value.
  for (const auto& [size, message] : sizes) {
    EXPECT_EQ(refusal<ValueError>("forcefield_event",
                                  std::string(R"({"hand": "right", "buttons": ["w_hold"], "depth_buffer_size": )") +
                                      size + "}"),
              message);
  }
  // The upper limit itself is allowed.
  EXPECT_NO_THROW(build("forcefield_event", R"({"hand": "right", "buttons": ["w_hold"], "depth_buffer_size": 1000})"));
  // A bad setting surfaces when a pose is built, as a ValueError naming the setting and its file,
  // while a wrong type in the entry itself is a TypeError.
  settings.store().modify_in_memory([](Json& s) { s["forcefield"]["forcefields_end"] = "far"; });
  EXPECT_EQ(refusal<ValueError>("forcefield_event", R"({"hand": "right", "buttons": ["w_hold"]})"),
            "The setting \"forcefield/forcefields_end\" must be a number, not 'far' in the configuration file '" +
                config().path() + "'");
}

}  // namespace
}  // namespace corvane
