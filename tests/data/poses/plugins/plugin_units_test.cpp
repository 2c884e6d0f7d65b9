// Every pose plug-in unit, through the registration table: it builds from a
// minimal entry, refuses an empty one (or builds its documented default), and
// lets go of what it holds once its part is lost and through the release hook.
// A new unit adds its row here; its own file tests only its own behaviour.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "data/poses/plugins/body_head_turn.h"
#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/head_tilt.h"
#include "data/poses/plugins/head_turn.h"
#include "data/poses/plugins/palm_transcribe.h"
#include "data/poses/plugins/plugins.h"
#include "lib/common/errors.h"
#include "lib/drivers/base/sound_player.h"
#include "lib/drivers/palu_controller.h"
#include "support/body_fixture.h"
#include "support/game_fixture.h"
#include "support/hand_pose_fixture.h"
#include "support/nose_tracking_fixture.h"
#include "lib/view/elements/trigger_dial.h"
#include "support/body_people.h"
#include "support/scoped_cwd.h"
#include "support/touch_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Knows no sound and plays nothing.
class SilentSoundPlayer : public SoundPlayer {
 public:
  // The last argument is a callback that takes a level and a text and drops both, so whatever this
  // player hands to it never reaches the test output.
  SilentSoundPlayer() : SoundPlayer(Options{"no-sounds", {}, [](Level, const std::string&) {}}) {}

 protected:
  void play_audio_data(const AudioData&, int) override {}
};

struct PoseUnits : GameFixture {
  ScopedCwd cwd{source_dir()};  // the facial gesture icons
  std::shared_ptr<ScriptedClassifier> classifier = std::make_shared<ScriptedClassifier>();
  // Read while the members are initialised, so before the constructor body calls set_classifier.
  // Taking it any later would save the scripted classifier instead of the one to put back.
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();
  ScopedHeadThresholds head_thresholds;
  TouchDrivers touch;  // entered by the rows that drive touch or the pen

  PoseUnits() {
    // Merged before any pose is built, since the rows build their poses inside the test body,
    // after this constructor is done.
    settings.store().merge_in_memory(hand_pose_settings());
    install_driver("sound_player", std::make_shared<SilentSoundPlayer>());
    install_driver("palu_controller", palu);
    // Dictation timing follows the fixture's clock, so a row passes time with clock.advance
    // instead of sleeping.
    plugins::palm_transcribe::set_clock(clock.clock());
    Head::set_classifier(classifier);
    plugins::head_pose::HeadPose::set_view_width(std::nullopt);
    plugins::head_tilt::set_tilt_thresholds(std::nullopt);
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    plugins::body_head_turn::set_turn_clock(clock.clock());
  }
  // Runs after the test body, also when a failed ASSERT ended it early, so the static overrides
  // are undone either way.
  ~PoseUnits() override {
    plugins::palm_transcribe::set_clock({});
    Head::set_classifier(previous);
    plugins::head_pose::HeadPose::set_view_width(std::nullopt);
    plugins::head_tilt::set_tilt_thresholds(std::nullopt);
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    plugins::body_head_turn::set_turn_clock(nullptr);
  }

  // Declared below the constructor yet ready for it: all members are initialised before the
  // constructor body runs, so install_driver receives a real controller and not a null pointer.
  std::shared_ptr<PaluController> palu = std::make_shared<PaluController>();

  // Down on the shared keyboard and mouse or on a pose's private ones, a pad off its rest, dictation on or a
  // touch contact down.
  bool something_held() const {
    // The sources are joined with "or": false proves that every one of them is at rest, while true
    // only says that at least one is not. The test pairs it with the pose's own holds_input(), so
    // a pose that forgets its hold but leaves the key down is caught.
    return !keyboard->held().empty() || !mouse->held().empty() || !pads.neutral() || palu->transcription_enabled() ||
           touch.something_down() || anything_down();
  }
  // What the view does every frame: draws the pose's elements.
  static void draw(Pose& pose) {
    // A black frame of 480 rows by 640 columns; cv::Mat takes the rows first. The body points in
    // the rows are pixels that lie within this size.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    // Some rows call this before their frames because their pose has a box or target that gets its
    // place when it is drawn.
    for (const auto& e : pose.view_elements()) e->update(frame);
  }
};

// One row per unit, found by its name. empty_refusal and required_key decide what building from {}
// must do, and holding decides which half of the test runs: null means act and leave nothing down,
// an entry means hold, lose the person, hold again and release.
struct UnitCase {
  const char* unit;
  const char* minimal;                       // an entry that builds
  std::optional<const char*> empty_refusal;  // the PoseEmptyError of {}; none when {} builds a pose
  const char* holding;                       // an entry whose pose can hold input; null: the unit never holds
  std::function<void(PoseUnits&, Pose&)> hold;  // the frames that make it hold (or act, for a unit that never holds)
  // Tells apart the two kinds of refusal: false expects a PoseEmptyError, true a ValueError. It
  // has no effect when empty_refusal is none, as {} then has to build.
  bool required_key = false;  // {} is refused for a missing key: empty_refusal is the ValueError's message
  // Called before the unit's first pose is built. Rows that leave it out keep the null default,
  // which the test checks before calling.
  std::function<void(PoseUnits&)> drivers = nullptr;  // enters drivers the unit needs beyond the fixture's
};

// Compared character for character with the thrown message, so a change of wording in the hand
// poses must be made here too, and in the joystick_wrist row, which spells out the same text.
constexpr const char* NO_HAND =
    "Pose 'hand pose' needs a hand: give its entry \"hand\": \"left\" or \"right\", or set \"hand\" in the mode's \"config\"";
// Shared by the hand units that run a plain entry action. The action is a hold and not a press,
// since the key has to stay down for the release checks to have something to see.
constexpr const char* HOLDING_RIGHT =
    R"({"hand": "right", "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})";

// Hands and body points for the hand units' frames.
PersonPtr pinching() { return person_with_right(right_hand().pinch("index")); }
// Has the signature of UnitCase::hold, so rows can name it directly instead of wrapping the same
// single frame in a lambda.
void pinch_frame(PoseUnits& t, Pose& pose) { t.run_frame(pose, {pinching()}); }
// Image y grows downwards and the nose sits at y 100: a wrist at 300 hangs 200 pixels below it, as
// the closed-hand row wants, and one at 40 is 60 pixels above it, as the stretched-index row
// wants.
PointMap body_with_wrist_at(double y) { return {{"nose", Point(320, 100, 0)}, {"right_wrist", Point(300, y, 0)}}; }
// The box drawn, then an open right hand: the palm mice move the cursor.
void palm_frame(PoseUnits& t, Pose& pose) {
  // Drawing has to come first: the hand's position is judged against a box that must already have
  // its place.
  PoseUnits::draw(pose);
  t.run_frame(pose, {person_with_right(right_hand().at(0.7, 0.8))});
}
// Elbows at x 400 (left) and 240 (right); a wrist held out lies 100 pixels
// beyond its elbow, one kept in lies 10 pixels inside it.
PersonPtr swimmer(bool left_out, bool right_out) {
  // The two arms mirror each other, so "out" has opposite signs. swimmer(true, false) puts the
  // left wrist at 400 - 100 = 300 and the right one at 240 - 10 = 230. All four points share y
  // 250, so only x tells the arms apart.
  return person_with_body({{"left_elbow", Point(400, 250, 0)}, {"right_elbow", Point(240, 250, 0)},
                           {"left_wrist", Point(left_out ? 300 : 410, 250, 0)},
                           {"right_wrist", Point(right_out ? 340 : 230, 250, 0)}});
}
HandShape turned_right_hand() {
  HandShape h = right_hand();
  // Only the local copy is changed, so other rows that call right_hand() still get a hand that
  // faces the usual way.
  h.facing = false;
  return h;
}
// The touch and pen units drive the real desktop mouse, touch driver and pen mouse.
void touch_drivers(PoseUnits& t) { t.touch.install(); }

// The vector is built once, on the first call, and handed out by reference. The test depends on
// that: it takes begin() and end() from separate calls, and iterators of two different vectors
// could not be compared.
const std::vector<UnitCase>& unit_cases() {
  static const std::vector<UnitCase> cases = {
      {"head_pose", R"({"pose": "smile", "action": {"class": "mouse", "method": "click", "args": ["left"]}})",
       "No method provided for head pose.",
       R"({"pose": "fish_face", "action": {"class": "mouse", "method": "hold", "args": ["left"]}})",
       [](PoseUnits& t, Pose& pose) {
         // The label stands in for the recognised gesture and must name the same one as the row's
         // holding entry, "fish_face", or the pose would have no reason to hold the mouse button.
         t.classifier->label = class_of("fish_face");
         t.run_frame(pose, {person_with_nose(0.5, 0.5)});
       }},
      {"head_tilt", R"({"left_flag": "tilted_left"})", "No method or flag provided for head tilt.",
       R"({"left": {"class": "keyboard", "method": "hold", "args": ["q"]}})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_tilt(-0.5)}); }},
      {"head_drive", R"({"show_face": false})", "show_face must be a boolean value",
       R"({"method": "tilt", "show_face": true})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_tilt(-0.5)}); }, true},
      {"head_turn", R"({"left_flag": "turned_left"})", std::nullopt, nullptr,
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_turn(0.05)}); }},
      {"nose_scroll", R"({"sensitivity": 0.5})", std::nullopt, nullptr,
       [](PoseUnits& t, Pose& pose) {
         // Three frames with the nose moving on by 0.1 in x at a constant height, so the pose sees
         // movement between frames and not just one position.
         for (double x : {0.5, 0.6, 0.7}) t.run_frame(pose, {person_with_nose(x, 0.3)});
       }},
      {"head_suika_controller", R"({"show_face": false})", "show_face must be a boolean value", nullptr,
       [](PoseUnits& t, Pose& pose) {
         // Gesture and head turn arrive in the same frame, so the unit gets both kinds of input at
         // once and must still leave nothing down afterwards.
         t.classifier->label = class_of("fish_face");
         t.run_frame(pose, {person_with_turn(0.05)});
       },
       true},
      {"nose_tracking_event", R"({"nose_tracking_mode": "MOUSE_DIRECT"})", std::nullopt,  // {} is the joystick
       R"({"nose_tracking_mode": "KEYBOARD_HOLD",
           "gaming_keys": {"left": {"action": {"class": "keyboard", "method": "hold", "args": ["a"]}}}})",
       [](PoseUnits& t, Pose& pose) {
         PoseUnits::draw(pose);
         t.run_frame(pose, {person_with_nose(0.5, 0.5)});  // the first nose centres the box
         // The nose goes from the box centre at x 0.5 to 0.4, to the left, the only direction for
         // which the entry gives a key, so "a" goes down.
         t.run_frame(pose, {person_with_nose(0.4, 0.5)});
       }},
      {"hand_pinch", R"({"hand": "right"})", NO_HAND, HOLDING_RIGHT, pinch_frame, true},
      {"kiosk", R"({"hand": "right"})", NO_HAND, R"({"hand": "right"})", pinch_frame, true},
      {"hand_double_pinch", R"({"hand": "right", "num_frames": 10, "num_repetitions": 2})", NO_HAND,
       R"({"hand": "right", "num_frames": 10, "num_repetitions": 1,
           "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       pinch_frame, true},
      {"hand_closed", R"({"hand": "right"})", NO_HAND, HOLDING_RIGHT,
       [](PoseUnits& t, Pose& pose) {
         HandShape fist = right_hand();
         // Starts from the ordinary right hand and changes just this flag, so closedness is what
         // sets this frame apart from the hand_unclosed row.
         fist.closed = true;
         t.run_frame(pose, {person_with(std::nullopt, fist, body_with_wrist_at(300))});
       },
       true},
      {"hand_unclosed", R"({"hand": "right"})", NO_HAND, HOLDING_RIGHT,
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_right(right_hand())}); }, true},
      {"hand_index_stretched", R"({"hand": "right"})", NO_HAND, HOLDING_RIGHT,
       [](PoseUnits& t, Pose& pose) {
         // The wrist at y 40 is above the nose at y 100. The hand itself is the ordinary one, so
         // the raised arm has to come from these body points.
         t.run_frame(pose, {person_with(std::nullopt, right_hand(), body_with_wrist_at(40))});
       },
       true},
      {"hand_left_click", R"({"hand": "right", "enabled": true})", NO_HAND, nullptr, pinch_frame, true},
      {"sound_pose", R"({"hand": "right", "sound_name": "ding"})", "No sound name provided for sound pose.", nullptr,
       pinch_frame},
      {"hand_pinch_hold", R"({"hand": "right"})", NO_HAND, HOLDING_RIGHT, pinch_frame, true},
      {"hand_pinch_smooth", R"({"hand": "right"})", NO_HAND, HOLDING_RIGHT, pinch_frame, true},
      {"joystick_press", R"({"hand": "right", "gesture": {}})", "hand must be a valid Side value",
       R"({"hand": "right", "gesture": {}, "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       pinch_frame, true},
      {"zoom_pinch", R"({"hand": "right"})", "hand must not be None", nullptr,
       [](PoseUnits& t, Pose& pose) {
         // Both hands pinch and move apart evenly: gap 0.1 puts them at x 0.4 and 0.6, gap 0.3 at
         // 0.2 and 0.8, so their distance grows from 0.2 over 0.4 to 0.6.
         for (double gap : {0.1, 0.2, 0.3}) {
           t.run_frame(pose, {person_with(left_hand().at(0.5 - gap, 0.7).pinch("index"),
                                          right_hand().at(0.5 + gap, 0.7).pinch("index"))});
         }
       },
       true},
      {"two_hands_rotation", "{}", std::nullopt, nullptr,
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with(left_hand(), turned_right_hand())}); }},
      {"forcefield_event", R"({"hand": "right", "buttons": ["w_hold"]})", NO_HAND,
       R"({"hand": "right", "buttons": ["a_hold"], "depth_buffer_size": 1})",
       [](PoseUnits& t, Pose& pose) {
         auto person = std::make_shared<Person>();  // a hand near enough for the one button's band
         // Built by hand because the frame needs an exact size and nothing more: two points of the
         // right hand, 0.25 apart in x, and no left hand. The entry sets depth_buffer_size to 1,
         // and this single frame has to be enough for the hold.
         person->set_hands(std::make_shared<Hands>(Hands::from_points(
             std::nullopt, PointMap{{"wrist", Point(0, 0, 0)}, {"pinky_base", Point(0.25, 0, 0)}})));
         t.run_frame(pose, {person});
       },
       true},
      {"mr_swipe", R"({"hand": "right", "sensitivity": 0, "threshold_min": 0.3, "threshold_max": 0.7})", NO_HAND,
       nullptr,
       [](PoseUnits& t, Pose& pose) {
         // The hand stays at one spot for all three frames, so there is no travel from one to the
         // next.
         for (int i = 0; i < 3; ++i) t.run_frame(pose, {person_with_right(right_hand().at(0.5, 0.99))});
       },
       true},
      {"hand_mouse_gaming", R"({"hand": "right"})",
       R"(The hand mouse for games "hand" must be "left" or "right", not missing)", nullptr, palm_frame, true},
      {"hand_mouse", R"({"hand": "right"})", R"(The hand mouse "hand" must be "left" or "right", not missing)",
       nullptr, palm_frame, true},
      {"two_hands_mouse", R"({"hand": "right"})",
       R"(The two-hands mouse "hand" must be "left" or "right", not missing)", nullptr, palm_frame, true},
      {"body_mouse", R"({"landmark": "right_elbow"})", std::nullopt, nullptr,  // {} steers with the right wrist
       [](PoseUnits& t, Pose& pose) {
         t.run_frame(pose, {person_with(std::nullopt, std::nullopt, body_with_wrist_at(300))});
       }},
      {"gun_move", R"({"hand": "right", "multiplier": 1000})",
       R"(The gun-hand mouse "hand" must be "left" or "right", not missing)", nullptr,
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_right(right_hand().fold({"ring", "pinky"}))}); },
       true},
      {"brick_ball", R"({"hand": "right"})", R"(The brick-ball mouse "hand" must be "left" or "right", not missing)",
       R"({"hand": "right"})", pinch_frame, true},
      {"samurai_swipe", R"({"dom_hand": "right", "off_hand": "left"})",
       R"(The samurai swipe "dom_hand" must be "left" or "right", not missing)",
       R"({"dom_hand": "right", "off_hand": "left", "sensitivity": 0.5})",
       [](PoseUnits& t, Pose& pose) {  // the thumb spread away from the index finger
         // The view element is drawn once before the hand appears, in the order the pose needs to
         // have its element in place.
         PoseUnits::draw(pose);
         t.run_frame(pose, {person_with_right(right_hand())});
       },
       true},
      {"drive", "{}", std::nullopt, R"({"mode": "gamepad"})",
       [](PoseUnits& t, Pose& pose) {
         t.run_frame(pose, {person_with_hands(open_hand(Side::LEFT), open_hand(Side::RIGHT))});
       }},
      {"pinch_drive", "{}", std::nullopt, nullptr,
       [](PoseUnits& t, Pose& pose) {
         t.run_frame(pose, {person_with_hands(open_hand(Side::LEFT, true), open_hand(Side::RIGHT))});
       }},
      {"head_tilt_joystick", "{}", std::nullopt, R"({"gamepad": "x360"})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_roll(15)}); }},
      {"joystick_wrist", R"({"hand": "left"})",
       "Pose 'hand pose' needs a hand: give its entry \"hand\": \"left\" or \"right\", or set \"hand\" in the "
       "mode's \"config\"",
       R"({"hand": "right", "analog_name": "sticks", "switch": "on"})",
       [](PoseUnits& t, Pose& pose) {
         // The same right hand is shown eleven times because the test asserts the hold straight
         // after this loop; the left hand is absent throughout.
         for (int i = 0; i < 11; ++i) t.run_frame(pose, {person_with_hands(nullptr, open_hand(Side::RIGHT, false, 0.2))});
       },
       true},
      {"move_joystick", "{}", std::nullopt, "{}",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with_body_point("left_wrist", cv::Point2d(200, 280))}); }},
      {"palm_transcribe", R"({"hand": "right"})",
       R"(The open-palm dictation "hand" must be "left" or "right", not missing)", R"({"hand": "right"})",
       [](PoseUnits& t, Pose& pose) {  // an open palm held for a little over a second
         // The clock moves after each frame, so the last of the 18 frames comes 17/16 = 1.0625
         // seconds after the first. With 16 frames it would be only 15/16, short of a full second.
         for (int i = 0; i < 18; ++i) {
           t.run_frame(pose, {person_with_extension_hand({true, true, true, true, true})});
           t.clock.advance(1.0 / 16);
         }
       },
       true},
      {"raise_hand_transcribe", R"({"hand": "right"})",
       R"(The raised-hand dictation "hand" must be "left" or "right", not missing)", R"({"hand": "left"})",
       [](PoseUnits& t, Pose& pose) {
         // The entry says "left", which reads the right arm. Its wrist at y 100 is above the elbow
         // at 200 and the nose at 150, and the right eye at x 310 lies left of the nose at 320,
         // which shows a person facing the camera.
         t.run_frame(pose, {person_with(std::nullopt, std::nullopt,
                                        PointMap{{"nose", Point(320, 150, 0)}, {"right_eye", Point(310, 140, 0)},
                                                 {"left_eye", Point(330, 140, 0)}, {"right_wrist", Point(300, 100, 0)},
                                                 {"right_elbow", Point(300, 200, 0)}})});
       },
       true},
      {"hit_trigger", "{}", std::nullopt, R"({"pos": [100, 100], "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) {
         // The wrist sits exactly on the entry's pos, [100, 100], in both frames, and the clock
         // moves 0.1 seconds between them, so the pose sees it stay there over time.
         for (int i = 0; i < 2; ++i) {
           t.run_frame(pose, {person_with_body({{"left_wrist", Point(100, 100, 0)}})});
           t.clock.advance(0.1);
         }
       }},
      {"trigger_dial", R"({"dial_name": "units_dial", "elements": {}})",
       "The trigger dial needs \"elements\": an object of target name to target",
       R"({"dial_name": "units_dial", "elements": {"a": {"skin": "body_triggers/dial_key.png", "dwell": 0,
           "action": {"class": "keyboard", "method": "hold", "args": ["a"]}}}})",
       [](PoseUnits& t, Pose& pose) {
         // The flag carries the entry's dial_name. It is set before the first frame, so the dial
         // is already on when the arm appears.
         t.flags->set("units_dial", true);
         // Shoulder and wrist share y 240, so x alone says on which side of the shoulder, and how
         // far out, the wrist is.
         auto arm = [](double x) {
           return person_with_body({{"right_shoulder", Point(300, 240, 0)}, {"right_wrist", Point(x, 240, 0)}});
         };
         // The wrist starts 200 pixels to the right of the shoulder at x 300, which decides the
         // side on which drawing then puts the target.
         t.run_frame(pose, {arm(500)});
         PoseUnits::draw(pose);  // places the target on the far side of the shoulder
         auto dial = std::dynamic_pointer_cast<TriggerDialElement>(pose.view_element());
         // Read from the drawn element instead of written as a number, so the row survives a
         // change of the dial's layout. It is valid only after the draw above, and front() is the
         // entry's single target, "a".
         const int target_x = dial->hit_trigger_elements().front().second->x();
         // With a dwell of 0 the target asks for no waiting time, yet it still gets two frames 0.2
         // seconds apart with the wrist on it.
         for (int i = 0; i < 2; ++i) {
           t.run_frame(pose, {arm(target_x)});
           t.clock.advance(0.2);
         }
       },
       true},
      {"splitscreen_tennis", R"({"hand": "right", "num_splits": 2, "order": 1})", NO_HAND,
       R"({"hand": "right", "num_splits": 2, "order": 1, "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) {
         // The first frame only gives a starting point; the hit is the jump of the index tip from
         // x 0.9 to 0.25 in the second. The height stays at 0.5, so the motion is purely sideways.
         for (double x : {0.9, 0.25}) t.run_frame(pose, {person_with_right(right_hand().move("index_tip", Point(x, 0.5, 0)))});
       },
       true},
      {"body_points", R"({"point1": "left_hand", "point2": "right_hand", "threshold_distance": 1, "interval_angle": [0, 180]})",
       "The body points pose needs \"point1\": a part name",
       R"({"point1": "left_hand", "point2": "right_hand", "threshold_distance": 1, "interval_angle": [0, 180],
           "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {person_with(left_hand().at(0.2, 0.7), right_hand().at(0.8, 0.7))}); },
       true},
      {"hands_above_head", "{}", std::nullopt, R"({"action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) {
         // Both wrists at y 100 are 100 pixels above the nose at y 200, since y grows downwards.
         t.run_frame(pose, {person_with_body({{"nose", Point(320, 200, 0)}, {"left_wrist", Point(400, 100, 0)},
                                              {"right_wrist", Point(240, 100, 0)}})});
       }},
      {"swim_both_arms", "{}", std::nullopt, R"({"action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {swimmer(true, true)}); }},
      {"swim_left_arm", "{}", std::nullopt, R"({"action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {swimmer(true, false)}); }},
      {"swim_right_arm", "{}", std::nullopt, R"({"action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {swimmer(false, true)}); }},
      {"touch_mouse", R"({"hand": "right"})", "The touch mouse \"hand\" must be \"left\" or \"right\", not missing",
       nullptr,
       [](PoseUnits& t, Pose& pose) {
         // Frame and drawing alternate as in a running view, and the pinch lasts through all three
         // rounds. The row's holding entry is null, so even then nothing may stay down.
         for (int i = 0; i < 3; ++i) {
           t.run_frame(pose, {pinching()});
           PoseUnits::draw(pose);
         }
       },
       true, touch_drivers},
      {"touch_pinch", R"({"hand": "left"})", "The touch pinch \"hand\" must be \"left\" or \"right\", not missing",
       R"({"hand": "right"})", [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {pinching()}); }, true,
       touch_drivers},
      {"touch_pinch_with_movement", R"({"hand": "left"})",
       "The touch pinch with movement \"hand\" must be \"left\" or \"right\", not missing", R"({"hand": "right"})",
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {pinching()}); }, true, touch_drivers},
      {"hand_pinch_touch", R"({"hand": "left"})", std::nullopt, nullptr,  // a tap leaves nothing down
       [](PoseUnits& t, Pose& pose) { t.run_frame(pose, {pinching()}); }, false, touch_drivers},
      {"inking_pen", R"({"hand": "left"})", "The inking pen \"hand\" must be \"left\" or \"right\", not missing",
       R"({"hand": "right"})",
       [](PoseUnits& t, Pose& pose) {
         // The pen's view element is drawn before the hand arrives, so the frame that follows
         // finds it in place.
         PoseUnits::draw(pose);
         t.run_frame(pose, {person_with_touch_hand(Side::RIGHT, TouchHand{})});
       },
       true, touch_drivers},
      {"body_point_tracking_event", R"({"gaming_keys": {}})",
       "The body-point tracking needs \"gaming_keys\": an object from \"up\", \"down\", \"left\" and \"right\" "
       "to a key or an action",
       R"({"landmark": "left_elbow", "bp_tracking_mode": "arrow_keys_hold", "gaming_keys": {"up": "w"}})",
       [](PoseUnits& t, Pose& pose) {
         ::testing::internal::CaptureStdout();
         // Whatever this frame prints to standard output is captured and dropped. The capture ends
         // before the next frame, so output from there on shows up as usual.
         t.run_frame(pose, {person_with_body_point("left_elbow", cv::Point2d(320, 240))});  // centres the box
         ::testing::internal::GetCapturedStdout();
         // The elbow rises from y 240 to y 100, 140 pixels above the box centre, and "up" is the
         // one direction with a key in the entry, so "w" is held.
         t.run_frame(pose, {person_with_body_point("left_elbow", cv::Point2d(320, 100))});
       },
       true},
      {"body_head_turn", R"({"left": {"flag": "turned_left"}})", std::nullopt,
       R"({"right": {"action": {"class": "keyboard", "method": "hold", "args": ["e"]}}})",
       [](PoseUnits& t, Pose& pose) {
         // The unit reads the fixture's clock through set_turn_clock. Advancing it inside the row
         // puts a full second before the turn on both calls, the first hold and the one after the
         // loss of tracking.
         t.clock.advance(1.0);
         t.run_frame(pose, {person_with_head(400, 250, 350)});
       }},
  };
  return cases;
}

// Walks the registered units and not the rows, so a unit without a row fails here. One fixture
// serves them all: a key left down by one unit would also spoil the checks of the units after it.
// A failed ASSERT ends the whole test, a failed EXPECT lets the loop go on.
TEST_F(PoseUnits, EveryUnitBuildsRefusesAnEmptyEntryAndLetsGoOfWhatItHolds) {
  for (const auto& unit : pose_plugin_units().units()) {
    SCOPED_TRACE(unit.name);
    auto row = std::find_if(unit_cases().begin(), unit_cases().end(),
                            [&](const UnitCase& c) { return c.unit == unit.name; });
    ASSERT_NE(row, unit_cases().end()) << "every unit has a row in this table";
    // A destructor does this because the loop body has several ways out: its end, the continue for
    // units that never hold, and the return inside a failed ASSERT. It is set up before the row's
    // drivers are entered, so the next unit starts with the fixture's mouse and without touch or
    // pen.
    struct Restore {
      PoseUnits& t;
      ~Restore() {
        install_driver("mouse", t.mouse);
        install_driver("touch", nullptr);
        install_driver("mouse_pen", nullptr);
      }
    } restore{*this};
    if (row->drivers) row->drivers(*this);
    const UnitClass<EventPtr>* cls = first_concrete_class(unit, "Pose");
    ASSERT_NE(cls, nullptr);
    // Parses the entry and makes the unit's class. The cast gives null when the result is not a
    // Pose, which the checks on the returned pointer turn into a failure.
    auto build = [&](const std::string& entry) { return std::dynamic_pointer_cast<Pose>(cls->make(parse_json(entry))); };

    EXPECT_TRUE(build(row->minimal));
    if (row->empty_refusal) {
      try {
        build("{}");
        // Reached only when build did not throw. It records the failure without throwing, so
        // neither handler below sees it.
        ADD_FAILURE() << "an empty entry was built";
      } catch (const PoseEmptyError& e) {
        // The handlers check the kind of refusal as well as its text. head_pose has required_key
        // false and must land here; hand_pinch has it true and must land in the ValueError
        // handler.
        EXPECT_FALSE(row->required_key) << e.what();
        // Compares the characters and not the pointers, so the full message has to match.
        EXPECT_STREQ(e.what(), *row->empty_refusal);
      } catch (const ValueError& e) {
        EXPECT_TRUE(row->required_key) << e.what();
        EXPECT_STREQ(e.what(), *row->empty_refusal);
      }
    } else {
      EXPECT_TRUE(build("{}"));
    }

    // Units that never hold are driven with their minimal entry. The frames still make them act,
    // and the checks then demand that the action left nothing down.
    if (row->holding == nullptr) {
      std::shared_ptr<Pose> pose = build(row->minimal);
      row->hold(*this, *pose);
      EXPECT_FALSE(pose->holds_input());
      EXPECT_FALSE(something_held());
      // A row such as head_suika_controller leaves its gesture in the shared classifier; without
      // this reset the next unit would see it too.
      classifier->label = 0;
      continue;
    }
    std::shared_ptr<Pose> pose = build(row->holding);
    ASSERT_TRUE(pose);
    row->hold(*this, *pose);
    // Asserted, because without a real hold the release checks below would pass with nothing to
    // release.
    ASSERT_TRUE(pose->holds_input());
    ASSERT_TRUE(something_held());
    // Two empty frames, 0.1 and then 1.15 seconds after the hold. The first lets the pose notice
    // that the person is gone, the second comes after the grace has run out.
    for (double t : {0.1, 1.05}) {  // nobody in the frame, for longer than the grace
      clock.advance(t);
      run_frame(*pose, {});
    }
    EXPECT_FALSE(pose->holds_input()) << "lost tracking";
    EXPECT_FALSE(something_held()) << "lost tracking";

    // The same pose object holds a second time, which also shows that losing the person left it
    // usable. A row's frames must therefore work from a used pose as well as from a fresh one.
    row->hold(*this, *pose);
    ASSERT_TRUE(pose->holds_input());
    // No frame follows, so the hook has to let go within the call itself and cannot leave it to
    // the next frame.
    pose->release_held();  // what a mode swap and the shutdown ask
    EXPECT_FALSE(pose->holds_input()) << "the release hook";
    EXPECT_FALSE(something_held()) << "the release hook";
  }
}

}  // namespace
}  // namespace corvane
