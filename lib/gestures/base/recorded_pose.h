#pragma once
// A hand shape recorded once as its 21 hand ratios (squared wrist distances of
// the hand points divided by their largest). The pose detector offers it the
// live ratios of each seen hand, acts on the best match and releases the
// others; one hand at a time holds it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

class ThreadPool;

class RecordedPose : public Pose {
 public:
  static constexpr size_t RATIO_COUNT = 21;

  RecordedPose(std::string name, std::vector<double> ratios, BoundOperation method, Json args = nullptr,
               std::optional<std::string> hand = std::nullopt, double lenience = 0.3,
               ViewElementPtr view_element = nullptr);

  // The mode entry plus "name" and "ratios" (the parsed recording).
  static std::shared_ptr<RecordedPose> from_kwargs(const Json& entry);

  // The recording as a ratio vector; ValueError describing what is wrong
  // unless it is a list of 21 finite numbers.
  static std::vector<double> ratios_from_json(const Json& recording);

  // The match test of the live ratios: every value within lenience (plus a
  // relative 1e-5) of the recording. Rewrites score (1 minus the mean
  // deviation) on every call; counts the call.
  bool check(const std::vector<double>& live_ratios);
  using Pose::check;

  // Runs the bound operation when no hand holds the pose yet, and marks
  // `hand` as its holder. With a pool the operation is queued on the pose's
  // strand, so a later release of the same pose waits for it.
  void action(const PersonPtr& person, View* view, const std::string& hand, ThreadPool* pool = nullptr);
  using Pose::action;

  // Releases the pose when `hand` holds it.
  void deactivate(const std::string& hand);
  using Pose::deactivate;

  // Releases the pose for whichever hand holds it (detector replaced, shutdown).
  void release();

  // ---- held input: the hand that holds the pose ----
  TrackedPart tracked_part() const override;
  bool holds_input() const override;
  void release_held() override { release(); }

  const std::vector<double>& ratios() const { return ratios_; }
  const std::optional<std::string>& hand() const { return hand_; }
  double lenience() const { return lenience_; }
  std::optional<std::string> activated_hand() const;

 protected:
  // Recorded poses are judged on ratios, never on a person.
  bool test(const PersonPtr&) override { return false; }

 private:
  std::vector<double> ratios_;
  std::optional<std::string> hand_;
  double lenience_;
  mutable std::mutex hand_mu_;
  std::optional<std::string> activated_hand_;
};

using RecordedPosePtr = std::shared_ptr<RecordedPose>;

}  // namespace corvane
