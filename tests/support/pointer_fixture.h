#pragma once
// What the pointer pose tests share: the hand pose fixture, hands on a grid,
// the view's drawing of a pose's elements on a frame of a given size, and the
// mouse calls made.

#include <string>
#include <vector>

#include "support/grid_hands.h"
#include "support/hand_pose_fixture.h"

namespace corvane::testing {

struct PointerFixture : HandPoseFixture {
  // What the view does every frame: draws the pose's visible elements.
  static void draw(const Pose& pose, cv::Size size = {640, 480}) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const auto& e : pose.view_elements())
      if (e->visible) e->update(frame);
  }
  // The mouse calls since the last call.
  std::vector<std::string> calls() {
    std::vector<std::string> out = mouse->log.entries();
    mouse->log.clear();
    return out;
  }
  // The last mouse call of one frame with `person`, "(none)" without one.
  std::string move_for(Pose& pose, const PersonPtr& person) {
    calls();
    run_frame(pose, {person});
    std::vector<std::string> made = calls();
    return made.empty() ? "(none)" : made.back();
  }
};

}  // namespace corvane::testing
