/*
 * Turns a person's body into a yes or no: the named points are copied into detector order and
 * classified against the sample poses, and the vote counts are smoothed before the ranking
 * decides. A body with a point missing returns early, so it adds nothing to the smoothing window.
 */
#include "data/gestures/plugins/walking.h"

#include <algorithm>
#include <vector>

#include "lib/common/json.h"
#include "lib/logger.h"
#include "lib/modules/body/body_module.h"
#include "lib/modules/person.h"

namespace corvane::plugins::walking {

Walking::Walking(PoseArgs args, const std::filesystem::path& body_models)
    : Pose(std::move(args)), pose_classification_(body_models) {}

bool Walking::test(const PersonPtr& person) {
  // Read first, so that the module probe sees that the body is needed.
  const BodyPtr& body = person->body();
  if (!body || body->size() < BODY_POINTS) return false;
  BodyArray landmarks;
  for (const auto& [index, name] : BODY_LABEL_MAP) {
    const std::optional<Point> p = body->get(name);
    if (!p) return false;
    landmarks[index] = cv::Point3d((*p)[0], (*p)[1], (*p)[2]);
  }
  // A fresh set for each call, because the classifier inserts "idle" into the one it is given.
  std::set<std::string> used(std::begin(WALKING_CLASSES), std::end(WALKING_CLASSES));
  const std::optional<ClassCounts> counts = pose_classification_(landmarks, &used);
  if (!counts) return false;
  const ClassScores scores = filtered_pose_classification_(*counts);

  std::vector<std::pair<std::string, double>> ranked(scores.begin(), scores.end());
  // Equal scores keep the name order of the map, so at a tie "idle" stays ahead of "walking".
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [name, score] : ranked) {
    print_line("Exercise state: " + name + ", confidence score: " + float_text(score));
  }
  return !ranked.empty() && ranked.front().first == "walking" && ranked.front().second > WALKING_SCORE;
}

}  // namespace corvane::plugins::walking
