#pragma once
// Matches the hands of each person against the mode's recorded poses: for each
// seen hand it computes the hand ratios, tests every recording offered for
// that hand, acts on the best match and releases the others.
//
// Runs of one detector may be submitted while an earlier run is still going;
// they take turns. With an action pool the chosen pose's operation is queued
// on that pose's strand (so its release, in a later run, waits behind it) and
// a run never blocks on a driver's pause.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/gestures/base/recorded_pose.h"
#include "lib/modules/hands/hands.h"

namespace corvane {

class ThreadPool;

class PoseDetector {
 public:
  // Loads the mode's recorded poses through the mode controller.
  explicit PoseDetector(ThreadPool* action_pool = nullptr);
  explicit PoseDetector(std::vector<RecordedPosePtr> poses, ThreadPool* action_pool = nullptr);
  // Releases what the poses hold: a detector that is replaced or closed
  // leaves no key or button down.
  virtual ~PoseDetector();
  PoseDetector(const PoseDetector&) = delete;
  PoseDetector& operator=(const PoseDetector&) = delete;

  // The mode's recorded poses, in the order of its "poses" list.
  std::vector<RecordedPosePtr> poses;

  // The poses offered for `hand` ("left" or "right"): those whose hand is
  // that hand or none. With none, only the poses that serve both hands.
  std::vector<RecordedPosePtr> hand_poses(const std::optional<std::string>& hand) const;

  // The squared image-plane distances of the hand's points from its first
  // point (the wrist), divided by their largest (NaN when all coincide).
  static std::vector<double> calculate_hand_ratios(const Hand& hand_landmarks);

  // The choice for one hand ("left" or "right") of the person.
  void check_hand_pose(const PersonPtr& person, const std::string& hand);

  // The choice for each seen hand, left first.
  virtual void process(const PersonPtr& person);

  // Releases every pose that a hand holds (mode swap, reload, shutdown).
  void release_held();

 private:
  void check_hand_pose_locked(const PersonPtr& person, const std::string& hand);

  std::mutex run_mu_;
  ThreadPool* action_pool_;
};

}  // namespace corvane
