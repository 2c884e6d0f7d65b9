/*
 * Builds gestures from parsed recordings and runs their bound operation when one is fired. The
 * parsing side turns a JSON object into trajectories and throws at the first fault it finds. The
 * firing side may run on a strand while a release comes from another thread, so the two meet
 * through a release counter guarded by release_mu_. A firing notes the counter when it is
 * requested, compares it before the action and again after an action that holds something, and a
 * changed value means the hold must not stay.
 */
#include "lib/gestures/base/recorded_gesture.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/thread_pool.h"

namespace corvane {

// recording_from_json accepts no id outside this table, and its error text spells out the same
// ranges, so the two have to change together.
const std::vector<FocusPoint> FOCUS_POINTS = {
    {11, "left_shoulder"}, {12, "right_shoulder"}, {13, "left_elbow"}, {14, "right_elbow"},
    {15, "left_wrist"},    {16, "right_wrist"},    {23, "left_hip"},   {24, "right_hip"},
    {25, "left_knee"},     {26, "right_knee"},     {27, "left_ankle"}, {28, "right_ankle"},
};

bool is_focus_point(int id) {
  for (const auto& p : FOCUS_POINTS)
    if (p.id == id) return true;
  return false;
}


RecordedGesture::RecordedGesture(std::string name, GestureRecording ratios, BoundOperation method, Json args,
                                 bool continuous, ViewElementPtr view_element)
    : Pose(args_of(std::move(name), method, std::move(args), std::move(view_element))),
      ratios_(std::move(ratios)),
      continuous_(continuous) {
  // Reads the member, because the parameter it came from has been moved from. The set holds sorted
  // ids, while ratios_ keeps the order of the recording.
  for (const auto& [id, points] : ratios_) landmark_ids_.insert(id);
}

// An empty object passes and gives an empty recording; an empty point list under a landmark does
// not.
GestureRecording RecordedGesture::recording_from_json(const Json& recording) {
  if (!recording.is_object()) {
    throw ValueError("it must hold an object of landmark ids to point lists, not " + repr_text(recording));
  }
  GestureRecording out;
  for (auto it = recording.begin(); it != recording.end(); ++it) {
    std::optional<long long> number = parse_int_text(it.key());
    if (!number) throw ValueError("'" + it.key() + "' is not a landmark id");
    // The range is tested before the cast to int. Otherwise a key such as 4294967307 could wrap to
    // 11 and pass as the left shoulder.
    if (*number < 0 || *number > 99 || !is_focus_point(static_cast<int>(*number))) {
      throw ValueError("landmark " + std::to_string(*number) + " is not a tracked body point (11 to 16, 23 to 28)");
    }
    const int id = static_cast<int>(*number);
    // Compares the parsed numbers rather than the key texts, so two spellings that parse to the
    // same id are refused.
    for (const auto& [seen, points] : out)
      if (seen == id) throw ValueError("landmark " + std::to_string(id) + " appears twice");
    const Json& value = it.value();
    if (!value.is_array() || value.empty()) {
      throw ValueError("landmark " + std::to_string(id) + " must have a non-empty list of [x, y] points");
    }
    Trajectory points;
    for (size_t i = 0; i < value.size(); ++i) {
      const Json& p = value[i];
      bool ok = p.is_array() && p.size() == 2;
      // The kind of value is tested before get<double>, which would throw the JSON library's own
      // exception on text instead of the ValueError below. The ok in the loop condition keeps p[k]
      // from being read when p is not a pair.
      for (size_t k = 0; ok && k < 2; ++k) ok = p[k].is_number() && std::isfinite(p[k].get<double>());
      if (!ok) {
        throw ValueError("point " + std::to_string(i + 1) + " of landmark " + std::to_string(id) +
                         " is not a pair of finite numbers: " + repr_text(p));
      }
      points.emplace_back(p[0].get<double>(), p[1].get<double>());
    }
    out.emplace_back(id, std::move(points));
  }
  return out;
}

// A missing "ratios" is read as an empty object, so the entry still builds, with no landmarks.
std::shared_ptr<RecordedGesture> RecordedGesture::from_kwargs(const Json& entry) {
  Extracted data = _extract_data(entry);
  bool continuous = false;
  if (auto it = entry.find("continuous"); it != entry.end()) continuous = truthy(*it);
  auto it = entry.find("ratios");
  GestureRecording recording = recording_from_json(it == entry.end() ? Json::object() : *it);
  return std::make_shared<RecordedGesture>(entry_name(entry).value_or(std::string()), std::move(recording),
                                           data.method, std::move(data.args), continuous,
                                           std::move(data.view_element));
}

void RecordedGesture::fire(const PersonPtr& person, ThreadPool* pool) {
  // The shared pointer captured below keeps the gesture alive while a run waits in the queue,
  // which requires the gesture to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<RecordedGesture>(shared_from_this());
  // Taken when the firing is requested, not when it runs. If it reads 4 here and a release makes
  // it 5 while the run is queued, the run sees 5 and returns without acting.
  const unsigned long long releases = release_count();
  auto run = [self, person, releases] {
    // Matched before a release that has come since (a mode swap, the body
    // lost): the action would take what nobody lets go of any more.
    if (self->release_count() != releases) return;
    ViewElementPtr element = self->view_element();
    if (element) element->set_pose(self->name());
    self->action(person, nullptr);
    // With toggle passed as true, a pad operation that would merely be reset does not count as a
    // hold, so it leaves the gesture inactive.
    if (Pose::falling_edge_of(self->method(), self->args(), true)) self->keep_hold(releases);
    if (element && !self->continuous()) element->set_pose(std::nullopt);
  };
  if (pool != nullptr) {
    // Uses post rather than post_latest, so a later firing does not displace one that is still
    // waiting.
    strand_for(*pool)->post(run);
  } else {
    run();
  }
}

void RecordedGesture::keep_hold(unsigned long long releases) {
  {
    // A gesture has no falling edge of its own: what its action holds stays
    // held. Marked active, a mode swap and the lost-tracking rule let go of it.
    std::lock_guard<std::mutex> lock(release_mu_);
    // The comparison and the marking share one lock. A release therefore either counts first and
    // is seen here, or counts afterwards and finds the gesture already active.
    if (releases_ == releases) {
      set_active(true);
      return;
    }
  }
  // A release came while the action ran: what it took goes now.
  if (std::optional<BoundCall> call = falling_edge_call()) (*call)();
}

// Counts before the base releases. In the other order, an action ending between the two steps
// would find the old count and mark the gesture active after its release had gone by.
void RecordedGesture::release_held() {
  {
    std::lock_guard<std::mutex> lock(release_mu_);
    ++releases_;
  }
  Pose::release_held();
}

unsigned long long RecordedGesture::release_count() const {
  std::lock_guard<std::mutex> lock(release_mu_);
  return releases_;
}

}  // namespace corvane
