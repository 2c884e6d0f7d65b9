#pragma once
// A pose that fires only when its test held `num_repetitions` times within a
// window of `num_frames` calls of check (two pinches in quick succession).
//
// Repeated<Base> wraps every test of the class and of the classes derived from
// it: check counts the call, runs the test, records a detection under the call
// number and answers true only on the call that completes a set, emptying the
// record. Base is Pose for RepeatedPose, or another pose kind (a repeated hand
// pose is Repeated<HandPose>).
//
// Counts are read from the mode entry with require_counts, which refuses a
// missing or unusable count when the mode loads.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

namespace repeated_detail {
// The entry's value of `key`, read leniently as hand-written mode files give
// counts: none when absent; a true-like value as an integer (numbers
// truncated, texts parsed in base 10 with blanks allowed around them, true as
// 1); 0 or false as 0. ValueError "<owner>\"<key>\" must be a whole number,
// not <value>" for a value that is no count (null, "", a text that is not a
// whole number, a list, an object).
std::optional<long long> read_count(const Json& entry, const char* key, const std::string& owner = "");
// The two counts of the entry; ValueError naming the pose and the key for a
// missing or unusable count or a negative window.
std::pair<long long, long long> require_counts(const Json& entry);
}  // namespace repeated_detail

template <class Base = Pose>
class Repeated : public Base {
 public:
  // The further arguments go to Base's constructor.
  template <class... BaseArgs>
  Repeated(long long num_repetitions, long long num_frames, BaseArgs&&... base_args)
      : Base(std::forward<BaseArgs>(base_args)...), num_repetitions_(num_repetitions), num_frames_(num_frames) {
    if (num_frames < 0) throw ValueError("num_frames must be 0 or more, not " + std::to_string(num_frames));
  }

  long long num_repetitions() const { return num_repetitions_; }
  long long num_frames() const { return num_frames_; }

  static std::optional<long long> _get_num_repetitions(const Json& entry) {
    return repeated_detail::read_count(entry, "num_repetitions");
  }
  static std::optional<long long> _get_num_frames(const Json& entry) {
    return repeated_detail::read_count(entry, "num_frames");
  }
  // Both counts; refuses (ValueError naming the pose) what cannot be used.
  static std::pair<long long, long long> require_counts(const Json& entry) {
    return repeated_detail::require_counts(entry);
  }

  // The base factory of repeated poses: T built from the two counts alone.
  template <class T>
  static std::shared_ptr<T> from_kwargs(const Json& entry) {
    auto [repetitions, frames] = require_counts(entry);
    return std::make_shared<T>(repetitions, frames);
  }

  // Records a detection on call `frame_number`; a full record drops its oldest.
  virtual void add_triggered_frame(long long frame_number) {
    std::lock_guard<std::mutex> lock(record_mu_);
    if (num_frames_ <= 0) return;
    if (static_cast<long long>(triggered_frames_.size()) >= num_frames_) triggered_frames_.pop_front();
    triggered_frames_.push_back(frame_number);
  }
  // Drops the entries more than num_frames calls before `frame_number`.
  virtual void remove_old_frames(long long frame_number) {
    std::lock_guard<std::mutex> lock(record_mu_);
    while (!triggered_frames_.empty() && frame_number - triggered_frames_.front() > num_frames_)
      triggered_frames_.pop_front();
  }
  virtual bool is_repetition_met(long long frame_number) {
    remove_old_frames(frame_number);
    std::lock_guard<std::mutex> lock(record_mu_);
    return static_cast<long long>(triggered_frames_.size()) >= num_repetitions_;
  }
  void clear_triggered_frames() {
    std::lock_guard<std::mutex> lock(record_mu_);
    triggered_frames_.clear();
  }
  std::vector<long long> triggered_frames() const {
    std::lock_guard<std::mutex> lock(record_mu_);
    return {triggered_frames_.begin(), triggered_frames_.end()};
  }

 protected:
  bool run_test(const PersonPtr& person) final {
    // An error of the test passes on; nothing is recorded for that call.
    if (!this->test(person)) return false;
    const long long n = this->frame_number();
    add_triggered_frame(n);
    if (is_repetition_met(n)) {
      clear_triggered_frames();
      return true;
    }
    return false;
  }

 private:
  long long num_repetitions_;
  long long num_frames_;
  mutable std::mutex record_mu_;
  std::deque<long long> triggered_frames_;
};

class RepeatedPose : public Repeated<Pose> {
 public:
  using Repeated<Pose>::Repeated;
};

}  // namespace corvane
