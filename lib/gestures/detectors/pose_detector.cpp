/*
 * Picks at most one recorded pose per hand and pass, fires it and lets the others go. process
 * takes the left hand, then the right: the landmarks become ratios, the poses offered for that
 * hand are checked against them, and the passing one with the highest score acts. run_mu_ is held
 * through a pass and through release_held, so the two cannot interleave.
 */
#include "lib/gestures/detectors/pose_detector.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/modules/person.h"

namespace corvane {

PoseDetector::PoseDetector(ThreadPool* action_pool)
    : PoseDetector(mode_controller().load_json_poses(), action_pool) {}

PoseDetector::PoseDetector(std::vector<RecordedPosePtr> p, ThreadPool* action_pool)
    : poses(std::move(p)), action_pool_(action_pool) {}

PoseDetector::~PoseDetector() {
  try {
    release_held();
  } catch (...) {
    // A release the platform refuses must not take the engine down with it.
  }
}

std::vector<RecordedPosePtr> PoseDetector::hand_poses(const std::optional<std::string>& hand) const {
  std::vector<RecordedPosePtr> out;
  // A pose without a hand is offered for either one; when no hand is given, only such poses are
  // returned.
  for (const auto& pose : poses)
    if (!pose->hand() || pose->hand() == hand) out.push_back(pose);
  return out;
}

std::vector<double> PoseDetector::calculate_hand_ratios(const Hand& hand_landmarks) {
  if (hand_landmarks.empty()) throw ValueError("a hand without points has no ratios");
  const Point& origin = hand_landmarks.items().front().second;
  std::vector<double> d;
  d.reserve(hand_landmarks.size());
  for (const auto& [name, p] : hand_landmarks) {
    const double x = p[0] - origin[0], y = p[1] - origin[1];
    d.push_back(x * x + y * y);
  }
  // Distances stay squared: points at (0,0), (3,4) and (6,8) give 0, 25 and 100, hence ratios 0,
  // 0.25 and 1, the same as for a hand twice as large.
  const double largest = *std::max_element(d.begin(), d.end());
  for (double& v : d) v /= largest;  // all at one place: 0/0, a vector of NaN that matches nothing
  return d;
}

void PoseDetector::check_hand_pose(const PersonPtr& person, const std::string& hand) {
  std::lock_guard<std::mutex> lock(run_mu_);
  check_hand_pose_locked(person, hand);
}

void PoseDetector::check_hand_pose_locked(const PersonPtr& person, const std::string& hand) {
  const HandPtr& landmarks = (*person->hands())[hand];
  const std::vector<double> ratios = calculate_hand_ratios(*landmarks);
  const std::vector<RecordedPosePtr> offered = hand_poses(hand);
  RecordedPosePtr winner;
  double best = 0.0;
  for (const auto& pose : offered) {
    if (!pose->check(ratios)) continue;
    const double score = pose->score();
    // Strictly greater, so on equal scores the pose earlier in the list wins.
    if (!winner || score > best) {
      winner = pose;
      best = score;
    }
  }
  if (winner) {
    winner->action(person, nullptr, hand, action_pool_);
    if (ViewElementPtr element = winner->view_element()) element->set_pose(winner->name());
  }
  for (const auto& pose : offered) {
    // Compared by value, so a pose equal to the winner is spared too; without a winner every
    // offered pose is deactivated.
    if (winner && *pose == *winner) continue;
    pose->deactivate(hand);
    if (ViewElementPtr element = pose->view_element()) element->set_pose(std::nullopt);
  }
}

void PoseDetector::process(const PersonPtr& person) {
  std::lock_guard<std::mutex> lock(run_mu_);
  const HandsPtr& hands = person->hands();
  if (!hands->left()->empty()) check_hand_pose_locked(person, "left");
  if (!hands->right()->empty()) check_hand_pose_locked(person, "right");
}

void PoseDetector::release_held() {
  std::lock_guard<std::mutex> lock(run_mu_);
  // The first failure is kept until every pose has been asked to release, then passed on to the
  // caller.
  std::exception_ptr first;
  for (const auto& pose : poses) {
    try {
      pose->release();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace corvane
