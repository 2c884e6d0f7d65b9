/*
 * Each check reduces the face to one signed number, adds it to a short ring and copies the ring
 * under the same lock. The action judges such a copy by majority and writes the flags, so later
 * checks cannot change what is being judged. The thresholds sit in a process-wide cache with its
 * own mutex, and each pose takes its copy when it is built.
 */
#include "data/poses/plugins/head_turn.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::head_turn {

namespace {

std::mutex g_thresholds_mu;
std::optional<TurnThresholds> g_thresholds;

// No root is taken, so the measure and both thresholds are in squared units.
double squared_distance(const Head& head, const char* a, const char* b) {
  const Point d = head.at(a) - head.at(b);  // item lookup: MissingPointError for a missing point
  return d.dot(d);
}

}  // namespace

TurnThresholds turn_thresholds() {
  std::lock_guard lock(g_thresholds_mu);
  if (!g_thresholds) {
    g_thresholds = TurnThresholds{required_setting_number("head/turn_left"), required_setting_number("head/turn_right")};
  }
  return *g_thresholds;
}

// Poses already built keep the thresholds they copied in their constructor; only later calls of
// turn_thresholds() see the change.
void set_turn_thresholds(std::optional<TurnThresholds> thresholds) {
  std::lock_guard lock(g_thresholds_mu);
  g_thresholds = thresholds;
}

// A queue size of 0 is raised to 1, so the ring keeps at least the newest measure. flags_ stays
// null when neither flag is named, and judge() uses it only behind a named flag.
HeadTurn::HeadTurn(Settings s)
    : left_flag_(std::move(s.left_flag)),
      right_flag_(std::move(s.right_flag)),
      queue_size_(std::max<size_t>(1, s.queue_size)),
      confidence_(s.confidence),
      thresholds_(turn_thresholds()) {
  if (left_flag_ || right_flag_) {
    flags_ = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
    if (!flags_) throw RuntimeError("The driver \"flags\" is not a flag store");
  }
}

std::shared_ptr<HeadTurn> HeadTurn::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "head turn");
  Settings s;
  s.left_flag = read.text("left_flag");
  s.right_flag = read.text("right_flag");
  return std::make_shared<HeadTurn>(std::move(s));
}

// Negative when the nose tip is nearer to "left-cheek": squared distances of 0.01 and 0.04 give
// -0.03.
double HeadTurn::_get_ratio(const Head& head) {
  return squared_distance(head, "nose-tip", "left-cheek") - squared_distance(head, "nose-tip", "right-cheek");
}

std::deque<double> HeadTurn::ring() const {
  std::lock_guard lock(mu_);
  return queue_;
}

bool HeadTurn::test(const PersonPtr& person) {
  // Outside the guard: a person without a head part tells the module probe
  // that this pose needs the face.
  const HeadPtr& head = person->head();
  if (!head) return false;
  double ratio;
  try {
    ratio = _get_ratio(*head);
  } catch (const MissingPointError&) {
    return false;  // no face in this frame: the ring stays as it was
  }
  std::lock_guard lock(mu_);
  queue_.push_back(ratio);
  while (queue_.size() > queue_size_) queue_.pop_front();
  checked_ = queue_;
  return true;
}

void HeadTurn::judge(const std::deque<double>& ring) {
  if (ring.empty()) return;
  size_t right_count = 0, left_count = 0;
  // A measure equal to a threshold, or between the two, counts for neither side but still weighs
  // in the total.
  for (double m : ring) {
    if (m < thresholds_.left) {
      ++right_count;
    } else if (m > thresholds_.right) {
      ++left_count;
    }
  }
  // The share is taken of the measures present, not of the full queue size. At 0.7, four of five
  // (0.8) win and three of five (0.6) do not, while the very first measure decides alone with 1 of
  // 1.
  const double left_share = static_cast<double>(left_count) / ring.size();
  const double right_share = static_cast<double>(right_count) / ring.size();
  bool left;
  if (left_share > confidence_) {
    left = true;
  } else if (right_share > confidence_) {
    left = false;
  } else {
    return;
  }
  // The named flags are written as opposites, so a win for one side also clears the other.
  if (left_flag_) flags_->set(*left_flag_, left);
  if (right_flag_) flags_->set(*right_flag_, !left);
}

std::deque<double> HeadTurn::checked_ring() const {
  std::lock_guard lock(mu_);
  return checked_;
}

void HeadTurn::action(const PersonPtr&, View*) { judge(checked_ring()); }

void HeadTurn::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  // The ring is copied when the task is posted, not when it runs, and keep holds the pose alive
  // until then.
  strand_for(pool)->post([this, keep, ring = checked_ring()] { judge(ring); });
}

}  // namespace corvane::plugins::head_turn
