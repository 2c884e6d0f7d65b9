#include "data/poses/plugins/plugins.h"

#include "data/poses/plugins/head_drive.h"
#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/head_suika_controller.h"
#include "data/poses/plugins/head_tilt.h"
#include "data/poses/plugins/head_turn.h"
#include "data/poses/plugins/nose_scroll.h"
#include "data/poses/plugins/nose_tracking_event.h"

namespace corvane {

namespace {

template <class T>
UnitClass<EventPtr>::Factory factory() {
  return [](const Json& kwargs) -> EventPtr { return T::from_kwargs(kwargs); };
}

}  // namespace

const EventUnitTable& pose_plugin_units() {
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
      });
  return table;
}

}  // namespace corvane
