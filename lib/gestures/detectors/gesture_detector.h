#pragma once
// Recognises the mode's recorded body gestures. It keeps the positions of the
// twelve tracked body points over the last 25 calls; once the buffers are full
// every call turns them into normalised trajectories, measures each recorded
// gesture against them with FastDTW and fires the closest acceptable one.
//
// Calls may overlap (the processor does not wait for one before submitting the
// next): appends, passes and clearings take turns, and the fired action runs
// after the pass, outside the turn, so a long action does not hold up the
// detector (with an action pool it is queued on the gesture's strand).

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/detectors/utils.h"

namespace corvane {

class ThreadPool;

class GestureDetector {
 public:
  static constexpr size_t BUFFER_SIZE = 25;

  // Loads the mode's recorded gestures through the mode controller.
  explicit GestureDetector(ThreadPool* action_pool = nullptr);
  explicit GestureDetector(std::vector<RecordedGesturePtr> gestures, ThreadPool* action_pool = nullptr);
  // Lets go of what its gestures hold: a pass that ran on after a mode swap
  // may have fired one that the mode no longer looks at.
  virtual ~GestureDetector();
  GestureDetector(const GestureDetector&) = delete;
  GestureDetector& operator=(const GestureDetector&) = delete;

  // The mode's recorded gestures, in the order of its "gestures" list.
  std::vector<RecordedGesturePtr> gestures;

  // Adds one sample per tracked point from the person's body ((0, 0) for a
  // point the body lacks) and, once the buffers are full, runs a detection pass.
  virtual void process(const PersonPtr& person);

  // One detection pass over the buffers as they are; may fire one gesture.
  void detect_gesture(const PersonPtr& person);

  // Empties every buffer.
  void clear_history();

  bool buffer_filled() const;
  // A copy of the buffers, id to samples, oldest first.
  LandmarkHistory point_history() const;

 private:
  // The gesture the buffers show best, or null; clears the buffers when it is
  // not continuous. Called with the turn held.
  RecordedGesturePtr pass_locked();
  void clear_locked();
  LandmarkHistory history_locked() const;
  bool filled_locked() const;

  mutable std::mutex mu_;
  std::map<int, std::deque<cv::Point2d>> history_;  // a buffer for each of the twelve focus points
  ThreadPool* action_pool_;
};

}  // namespace corvane
