/*
 * Provides the lookup table that links the name of a pose unit to the classes it offers and to the
 * functions that build them. The table is built on the first request and then shared by all
 * callers. Each row carries text that describes a class (its name and its line of bases) next to a
 * factory that is bound to the real C++ type. Configuration can therefore select a pose by name at
 * run time, and the pose itself is created from its JSON entry when the factory is called, not
 * when the table is filled.
 */
#include "data/poses/plugins/plugins.h"

#include "data/poses/plugins/body_head_turn.h"
#include "data/poses/plugins/body_mouse.h"
#include "data/poses/plugins/body_point_tracking_event.h"
#include "data/poses/plugins/brick_ball.h"
#include "data/poses/plugins/drive.h"
#include "data/poses/plugins/body_points.h"
#include "data/poses/plugins/exercise.h"
#include "data/poses/plugins/forcefield_event.h"
#include "data/poses/plugins/gun_move.h"
#include "data/poses/plugins/hand_closed.h"
#include "data/poses/plugins/hand_double_pinch.h"
#include "data/poses/plugins/hand_index_stretched.h"
#include "data/poses/plugins/hand_left_click.h"
#include "data/poses/plugins/hand_mouse.h"
#include "data/poses/plugins/hand_mouse_gaming.h"
#include "data/poses/plugins/hand_pinch.h"
#include "data/poses/plugins/hand_pinch_hold.h"
#include "data/poses/plugins/hand_pinch_smooth.h"
#include "data/poses/plugins/hand_pinch_touch.h"
#include "data/poses/plugins/hand_unclosed.h"
#include "data/poses/plugins/head_drive.h"
#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/head_suika_controller.h"
#include "data/poses/plugins/head_tilt.h"
#include "data/poses/plugins/head_tilt_joystick.h"
#include "data/poses/plugins/head_turn.h"
#include "data/poses/plugins/hit_trigger.h"
#include "data/poses/plugins/inking_pen.h"
#include "data/poses/plugins/joystick_press.h"
#include "data/poses/plugins/joystick_wrist.h"
#include "data/poses/plugins/kiosk.h"
#include "data/poses/plugins/move_joystick.h"
#include "data/poses/plugins/mr_swipe.h"
#include "data/poses/plugins/nose_scroll.h"
#include "data/poses/plugins/nose_tracking_event.h"
#include "data/poses/plugins/palm_transcribe.h"
#include "data/poses/plugins/pinch_drive.h"
#include "data/poses/plugins/raise_hand_transcribe.h"
#include "data/poses/plugins/samurai_swipe.h"
#include "data/poses/plugins/sound_pose.h"
#include "data/poses/plugins/touch_mouse.h"
#include "data/poses/plugins/touch_pinch.h"
#include "data/poses/plugins/touch_pinch_with_movement.h"
#include "data/poses/plugins/two_hands_mouse.h"
#include "data/poses/plugins/splitscreen_tennis.h"
#include "data/poses/plugins/trigger_dial.h"
#include "data/poses/plugins/two_hands_rotation.h"
#include "data/poses/plugins/zoom_pinch.h"

namespace corvane {

namespace {

// Adapts a class with a static from_kwargs() to the factory type the table stores. T appears in no
// parameter, so it cannot be deduced and each row has to name it. A class that lacks a matching
// from_kwargs() fails to compile at its row instead of failing when a mode is loaded. The
// head_pose, head_tilt and nose_tracking_event rows use this adapter; the other buildable rows go
// through make_pose_factory.
template <class T>
UnitClass<EventPtr>::Factory factory() {
  // The lambda captures nothing, because the class to build is fixed by T; the JSON entry is its
  // only input. The explicit return type matters: from_kwargs() may return a pointer to the
  // concrete class, which is converted to EventPtr here so that factories of different classes
  // share one signature. For example, factory<plugins::head_pose::HeadPose>() yields a function
  // that passes its entry to HeadPose::from_kwargs() and returns the result as an EventPtr. An
  // exception thrown for a bad entry is not caught here and reaches the caller of the factory.
  return [](const Json& kwargs) -> EventPtr { return T::from_kwargs(kwargs); };
}

}  // namespace

// Class names are not unique across units, so a class has to be looked up through its unit.
// HandMouse, for example, appears under hand_mouse, two_hands_mouse, kiosk and inking_pen, and
// HandClosedEvent under both hand_closed and hand_unclosed. Only the namespace in the template
// argument tells these types apart: when a row is copied, a namespace left unchanged can still
// compile, yet the new unit would then build the other unit's pose.
const EventUnitTable& pose_plugin_units() {
  // A row reads as unit name, then a list of classes, each with its name, its bases and its
  // factory. Under "pinch_drive" the class is "PinchDrive", its line is "PinchDrive", "Pose", and
  // the last item builds it. Each line starts with the class itself and ends with "Pose". These
  // are plain strings that the compiler does not compare with the real bases, so they need
  // updating by hand when a base changes; PinchDrive's template base CoalescedPose is not listed,
  // for instance. In nose_tracking_event, HeadPose comes first with a null factory, so only
  // NoseTrackingEvent can be built from that unit.
  static const EventUnitTable table(
      "data.poses.plugins",
      {
          {"head_pose", {{"HeadPose", {"HeadPose", "Pose"}, factory<plugins::head_pose::HeadPose>()}}},
          {"head_tilt", {{"HeadTilt", {"HeadTilt", "Pose"}, factory<plugins::head_tilt::HeadTilt>()}}},
          {"head_drive", {{"HeadDrive", {"HeadDrive", "Pose"}, make_pose_factory<plugins::head_drive::HeadDrive>()}}},
          {"head_turn", {{"HeadTurn", {"HeadTurn", "Pose"}, make_pose_factory<plugins::head_turn::HeadTurn>()}}},
          {"nose_scroll", {{"NoseScroll", {"NoseScroll", "Pose"}, make_pose_factory<plugins::nose_scroll::NoseScroll>()}}},
          {"head_suika_controller",
           {{"HeadSuikaController", {"HeadSuikaController", "Pose"},
             make_pose_factory<plugins::head_suika_controller::HeadSuikaController>()}}},
          {"nose_tracking_event",
           {{"HeadPose", {"HeadPose", "Pose"}, nullptr},
            {"NoseTrackingEvent", {"NoseTrackingEvent", "HeadPose", "Pose"},
             factory<plugins::nose_tracking_event::NoseTrackingEvent>()}}},
          {"hand_pinch",
           {{"HandPinchEvent", {"HandPinchEvent", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_pinch::HandPinchEvent>()}}},
          {"hand_double_pinch",
           {{"HandDoublePinchEvent", {"HandDoublePinchEvent", "RepeatedPose", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_double_pinch::HandDoublePinchEvent>()}}},
          {"hand_closed",
           {{"HandClosedEvent", {"HandClosedEvent", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_closed::HandClosedEvent>()}}},
          {"hand_unclosed",
           {{"HandClosedEvent", {"HandClosedEvent", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_unclosed::HandClosedEvent>()}}},
          {"hand_index_stretched",
           {{"HandIndexStretchedEvent", {"HandIndexStretchedEvent", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_index_stretched::HandIndexStretchedEvent>()}}},
          {"hand_left_click",
           {{"HandLeftClick", {"HandLeftClick", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_left_click::HandLeftClick>()}}},
          {"sound_pose",
           {{"SoundPose", {"SoundPose", "Pose"}, make_pose_factory<plugins::sound_pose::SoundPose>()}}},
          {"hand_pinch_hold",
           {{"HandPinchHold", {"HandPinchHold", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_pinch_hold::HandPinchHold>()}}},
          {"hand_pinch_smooth",
           {{"HandPinchHold", {"HandPinchHold", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_pinch_smooth::HandPinchHold>()}}},
          {"joystick_press",
           {{"JoystickButtonPress", {"JoystickButtonPress", "HandPose", "Pose"},
             make_pose_factory<plugins::joystick_press::JoystickButtonPress>()}}},
          {"zoom_pinch",
           {{"ZoomEvent", {"ZoomEvent", "Pose"}, make_pose_factory<plugins::zoom_pinch::ZoomEvent>()}}},
          {"two_hands_rotation",
           {{"RotationEvent", {"RotationEvent", "Pose"},
             make_pose_factory<plugins::two_hands_rotation::RotationEvent>()}}},
          {"forcefield_event",
           {{"ForcefieldEvent", {"ForcefieldEvent", "HandPose", "Pose"},
             make_pose_factory<plugins::forcefield_event::ForcefieldEvent>()}}},
          {"mr_swipe",
           {{"MRSwipeEvent", {"MRSwipeEvent", "Pose"}, make_pose_factory<plugins::mr_swipe::MRSwipeEvent>()}}},
          {"hand_mouse_gaming", {{"HandMouseGaming", {"HandMouseGaming", "HandPose", "Pose"},
                                  make_pose_factory<plugins::hand_mouse_gaming::HandMouseGaming>()}}},
          {"hand_mouse", {{"HandMouse", {"HandMouse", "HandPose", "Pose"},
                           make_pose_factory<plugins::hand_mouse::HandMouse>()}}},
          {"body_mouse", {{"BodyMouse", {"BodyMouse", "Pose"}, make_pose_factory<plugins::body_mouse::BodyMouse>()}}},
          {"gun_move", {{"GunMoveEvent", {"GunMoveEvent", "HandPose", "Pose"},
                         make_pose_factory<plugins::gun_move::GunMoveEvent>()}}},
          {"brick_ball", {{"BrickBall", {"BrickBall", "Pose"}, make_pose_factory<plugins::brick_ball::BrickBall>()}}},
          {"two_hands_mouse", {{"HandMouse", {"HandMouse", "HandPose", "Pose"},
                                make_pose_factory<plugins::two_hands_mouse::HandMouse>()}}},
          {"kiosk", {{"HandMouse", {"HandMouse", "HandPose", "Pose"}, make_pose_factory<plugins::kiosk::HandMouse>()}}},
          {"samurai_swipe", {{"SamuraiSwipe", {"SamuraiSwipe", "Pose"},
                              make_pose_factory<plugins::samurai_swipe::SamuraiSwipe>()}}},
          {"drive", {{"HandDrive", {"HandDrive", "Pose"}, make_pose_factory<plugins::drive::HandDrive>()}}},
          {"pinch_drive", {{"PinchDrive", {"PinchDrive", "Pose"}, make_pose_factory<plugins::pinch_drive::PinchDrive>()}}},
          {"head_tilt_joystick",
           {{"HeadTilt", {"HeadTilt", "Pose"}, make_pose_factory<plugins::head_tilt_joystick::HeadTilt>()}}},
          {"joystick_wrist",
           {{"JoystickWrist", {"JoystickWrist", "HandPose", "Pose"},
             make_pose_factory<plugins::joystick_wrist::JoystickWrist>()}}},
          {"move_joystick", {{"Joystick", {"Joystick", "Pose"}, make_pose_factory<plugins::move_joystick::Joystick>()}}},
          {"palm_transcribe", {{"PalmTranscribe", {"PalmTranscribe", "HandPose", "Pose"},
                                make_pose_factory<plugins::palm_transcribe::PalmTranscribe>()}}},
          {"raise_hand_transcribe", {{"RaiseHandTranscribe", {"RaiseHandTranscribe", "Pose"},
                                      make_pose_factory<plugins::raise_hand_transcribe::RaiseHandTranscribe>()}}},
          {"hit_trigger",
           {{"HitTrigger", {"HitTrigger", "Pose"}, make_pose_factory<plugins::hit_trigger::HitTrigger>()}}},
          {"trigger_dial",
           {{"TriggerDial", {"TriggerDial", "Pose"}, make_pose_factory<plugins::trigger_dial::TriggerDial>()}}},
          {"splitscreen_tennis",
           {{"SplitscreenTennis", {"SplitscreenTennis", "HandPose", "Pose"},
             make_pose_factory<plugins::splitscreen_tennis::SplitscreenTennis>()}}},
          {"body_points",
           {{"BodyPoint", {"BodyPoint", "Pose"}, make_pose_factory<plugins::body_points::BodyPoint>()}}},
          {"hands_above_head",
           {{"HandsAboveHead", {"HandsAboveHead", "Pose"},
             make_pose_factory<plugins::hands_above_head::HandsAboveHead>()}}},
          {"swim_both_arms",
           {{"SwimBothArms", {"SwimBothArms", "Pose"}, make_pose_factory<plugins::swim_both_arms::SwimBothArms>()}}},
          {"swim_left_arm",
           {{"LeftArmSwim", {"LeftArmSwim", "Pose"}, make_pose_factory<plugins::swim_left_arm::LeftArmSwim>()}}},
          {"swim_right_arm",
           {{"RightArmSwim", {"RightArmSwim", "Pose"}, make_pose_factory<plugins::swim_right_arm::RightArmSwim>()}}},
          {"touch_mouse",
           {{"TouchMouse", {"TouchMouse", "HandPose", "Pose"}, make_pose_factory<plugins::touch_mouse::TouchMouse>()}}},
          {"touch_pinch",
           {{"TouchPinch", {"TouchPinch", "HandPose", "Pose"}, make_pose_factory<plugins::touch_pinch::TouchPinch>()}}},
          {"touch_pinch_with_movement",
           {{"TouchPinchWithMovement", {"TouchPinchWithMovement", "HandPose", "Pose"},
             make_pose_factory<plugins::touch_pinch_with_movement::TouchPinchWithMovement>()}}},
          {"hand_pinch_touch",
           {{"HandPinchTouch", {"HandPinchTouch", "HandPose", "Pose"},
             make_pose_factory<plugins::hand_pinch_touch::HandPinchTouch>()}}},
          {"inking_pen",
           {{"HandMouse", {"HandMouse", "HandPose", "Pose"}, make_pose_factory<plugins::inking_pen::HandMouse>()}}},
          {"body_point_tracking_event",
           {{"BodyPointTrackingEvent", {"BodyPointTrackingEvent", "Pose"},
             make_pose_factory<plugins::body_point_tracking_event::BodyPointTrackingEvent>()}}},
          {"body_head_turn",
           {{"BodyHeadTurn", {"BodyHeadTurn", "Pose"}, make_pose_factory<plugins::body_head_turn::BodyHeadTurn>()}}},
      });
  // The caller gets a reference to the one static table, not a copy. C++ runs the initialisation
  // of a local static once, even when several threads make the first call together, and later
  // calls skip straight to this return. The reference stays valid until static objects are
  // destroyed at program exit. Since it is const, units cannot be added through it at run time; a
  // new one needs a row above.
  return table;
}

}  // namespace corvane
