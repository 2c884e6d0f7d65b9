#pragma once
// A body movement recorded ahead of time as one trajectory per body landmark.
// The gesture detector compares the recent motion of the twelve tracked body
// points with every recording and fires the closest acceptable one.
//
// Recording file: one JSON object; each member key is a tracked landmark id as
// decimal text (11 to 16: shoulders, elbows, wrists; 23 to 28: hips, knees,
// ankles), each value a list of [x, y] points, oldest first, in the
// normalised coordinates the trajectory processing produces.

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

class ThreadPool;

// An ordered sequence of 2-D points, oldest first.
using Trajectory = std::vector<cv::Point2d>;
// Landmark id to its recorded trajectory, in the recording's order.
using GestureRecording = std::vector<std::pair<int, Trajectory>>;

// The tracked body landmarks: id (pose landmark index) and the body point name.
struct FocusPoint {
  int id;
  const char* name;
};
extern const std::vector<FocusPoint> FOCUS_POINTS;
bool is_focus_point(int id);

class RecordedGesture : public Pose {
 public:
  RecordedGesture(std::string name, GestureRecording ratios, BoundOperation method, Json args = nullptr,
                  bool continuous = false, ViewElementPtr view_element = nullptr);

  // The mode entry plus "name" and "ratios" (the parsed recording).
  static std::shared_ptr<RecordedGesture> from_kwargs(const Json& entry);

  // The recording of a parsed file; ValueError describing what is wrong unless
  // it is an object of tracked landmark ids to non-empty lists of [x, y] pairs
  // of finite numbers.
  static GestureRecording recording_from_json(const Json& recording);

  const GestureRecording& ratios() const { return ratios_; }
  bool continuous() const { return continuous_; }
  const std::set<int>& landmark_ids() const { return landmark_ids_; }

  // Runs the action as the gesture detector fires it: the element names the
  // gesture while the action runs and, unless the gesture is continuous, no
  // pose afterwards. With a pool it is queued on the gesture's strand. An
  // action that holds something (a key's or a pad button's hold) leaves the
  // gesture active until it is let go of (release_held). A firing still
  // queued when a release comes is dropped.
  void fire(const PersonPtr& person, ThreadPool* pool = nullptr);
  void release_held() override;

  // 1.0 while active (holding what its action took), else 0.0.
  double score() const override { return is_active() ? 1.0 : 0.0; }

  // The movement is the body's: held input goes once the body has been lost.
  TrackedPart tracked_part() const override { return TrackedPart::body; }

 protected:
  // Ignores the person: a recorded gesture reads nothing of it.
  bool test(const PersonPtr&) override { return is_active(); }

 private:
  // Marks the gesture active after an action that holds something, unless a
  // release came since the firing; then lets go of it at once.
  void keep_hold(unsigned long long releases);
  unsigned long long release_count() const;

  GestureRecording ratios_;
  bool continuous_;
  std::set<int> landmark_ids_;
  mutable std::mutex release_mu_;
  unsigned long long releases_ = 0;  // release_held calls so far
};

using RecordedGesturePtr = std::shared_ptr<RecordedGesture>;

}  // namespace corvane
