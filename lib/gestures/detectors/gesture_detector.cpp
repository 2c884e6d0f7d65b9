#include "lib/gestures/detectors/gesture_detector.h"

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/detectors/fastdtw.h"
#include "lib/modules/person.h"

namespace corvane {

GestureDetector::GestureDetector(ThreadPool* action_pool)
    : GestureDetector(mode_controller().load_json_gestures(), action_pool) {}

GestureDetector::GestureDetector(std::vector<RecordedGesturePtr> g, ThreadPool* action_pool)
    : gestures(std::move(g)), action_pool_(action_pool) {
  for (const auto& p : FOCUS_POINTS) history_[p.id];
}

GestureDetector::~GestureDetector() {
  for (const auto& gesture : gestures) {
    try {
      gesture->release_held();
    } catch (...) {
      // A release the platform refuses must not take the engine down with it.
    }
  }
}

void GestureDetector::process(const PersonPtr& person) {
  RecordedGesturePtr fired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const BodyPtr& body = person->body();
    for (const auto& p : FOCUS_POINTS) {
      std::optional<Point> point = body ? body->get(p.name) : std::nullopt;
      std::deque<cv::Point2d>& buffer = history_[p.id];
      buffer.emplace_back(point ? cv::Point2d((*point)[0], (*point)[1]) : cv::Point2d(0.0, 0.0));
      if (buffer.size() > BUFFER_SIZE) buffer.pop_front();
    }
    if (!filled_locked()) return;
    fired = pass_locked();
  }
  if (fired) fired->fire(person, action_pool_);
}

void GestureDetector::detect_gesture(const PersonPtr& person) {
  RecordedGesturePtr fired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fired = pass_locked();
  }
  if (fired) fired->fire(person, action_pool_);
}

RecordedGesturePtr GestureDetector::pass_locked() {
  const LandmarkHistory history = history_locked();
  std::set<int> focus;
  for (const auto& entry : history) focus.insert(entry.first);
  // Only the landmarks some gesture was recorded with are filtered and
  // simplified: the rest would be thrown away every frame. Every landmark still
  // counts towards the common scale the trajectories are normalised by.
  std::set<int> unused = focus;
  for (const auto& gesture : gestures)
    for (int id : gesture->landmark_ids()) unused.erase(id);
  const std::map<int, Trajectory> processed = process_landmarks(history, focus, unused);

  RecordedGesturePtr best;
  double best_mean = 0.0;
  for (const auto& gesture : gestures) {
    std::vector<double> distances;
    size_t point_count = 0;
    bool not_visible = false;
    for (const auto& [id, recorded] : gesture->ratios()) {
      auto buffer = history_.find(id);
      if (buffer == history_.end()) throw KeyError(std::to_string(id));
      size_t missing = 0;
      for (const auto& sample : buffer->second)
        if (sample.x == 0.0 && sample.y == 0.0 && ++missing > BUFFER_SIZE / 2) break;
      if (missing > BUFFER_SIZE / 2) {
        not_visible = true;
        continue;
      }
      point_count += recorded.size();
      distances.push_back(fastdtw(processed.at(id), recorded, 1).distance);
    }
    if (distances.empty() || not_visible) continue;
    double sum = 0.0;
    for (double d : distances) sum += d;
    const double mean = sum / static_cast<double>(distances.size());
    const double threshold = 0.8 + 0.02 * static_cast<double>(point_count);
    if (mean < threshold && (!best || mean < best_mean)) {
      best = gesture;
      best_mean = mean;
    }
  }
  // Cleared before the action runs: a pass that overlaps this one must not
  // fire the same movement a second time.
  if (best && !best->continuous()) clear_locked();
  return best;
}

void GestureDetector::clear_history() {
  std::lock_guard<std::mutex> lock(mu_);
  clear_locked();
}

void GestureDetector::clear_locked() {
  for (auto& [id, buffer] : history_) buffer.clear();
}

bool GestureDetector::buffer_filled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return filled_locked();
}

bool GestureDetector::filled_locked() const {
  // Every buffer takes one sample per call and all are cleared together, so
  // they fill at the same call.
  return history_.begin()->second.size() == BUFFER_SIZE;
}

LandmarkHistory GestureDetector::point_history() const {
  std::lock_guard<std::mutex> lock(mu_);
  return history_locked();
}

LandmarkHistory GestureDetector::history_locked() const {
  LandmarkHistory out;
  for (const auto& [id, buffer] : history_) out.emplace(id, Trajectory(buffer.begin(), buffer.end()));
  return out;
}

}  // namespace corvane
