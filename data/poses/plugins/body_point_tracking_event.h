#pragma once
// Body-point tracking: one body point (an elbow, a wrist, the nose ...) is
// followed in the camera picture against a box laid around its rest position.
// While the point stays in the box nothing is sent. Beyond a side of the box
// the arrow-key modes hold or press the action bound to that direction
// ("gaming_keys"), and the mouse mode moves the pointer on every frame by the
// point's offset from the box's centre times a gain. The first frame that
// shows the point centres the box on it (or on "box_position"); the flag
// "reset_bp_box" centres it again.
//
// Keys and clicks go through a keyboard and a mouse of the pose's own, made
// from the platform's classes, which no global release reaches: the pose lets
// go of them itself, on a mode swap, at shutdown, and once the point has been
// missing for "poses/release_after_lost" seconds.
//
// Threads: check runs on the frame loop and decides, for each frame, the
// point and the box it was judged against; the output of that frame uses that
// decision. Output runs in order on the pose's strand (in the key modes at
// most one decision waits, since a press keeps its worker for 0.1 s), and the
// releases that check and the release hook send are queued behind it, so a
// queued trigger never lands after its release.
//
// Settings (read when the entry is built; a missing or unusable one refuses
// it, naming the key): "bp_tracking/scaling_factor_x" and "_y",
// "bp_tracking/bp_box_percentage_size_x" and "_y",
// "bp_tracking/bp_box_centre_x_percentage" and "_y" (written back, in memory,
// on every centring), "camera/width" and "camera/height".

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "data/poses/plugins/body_point_tracking_event/directions.h"
#include "lib/common/json.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/base/mouse.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/arrow_overlay.h"
#include "lib/view/elements/bp_box.h"

namespace corvane::plugins::body_point_tracking_event {

enum class BPTrackingMode { ARROW_KEYS_HOLD = 1, ARROW_KEYS_PRESS = 2, MOUSE = 3 };

// The member whose name is `s` in upper case; KeyError naming the key
// "bp_tracking_mode" and the members for a text that names none.
BPTrackingMode bp_tracking_mode_from_string(const std::string& s);

// A point, centre or position further than this many frame sizes off the
// frame is no usable value (beyond it the pixel arithmetic of the box overflows).
inline constexpr double FAR_OFF_FRAME = 10.0;

// The process-wide settings the pose reads once, when it is built.
struct TrackingSettings {
  double scaling_factor_x = 0, scaling_factor_y = 0;  // pointer pixels per frame for an offset of a whole frame
  double box_size_x = 0, box_size_y = 0;              // half sizes, fractions of the frame
  double centre_x = 0, centre_y = 0;                  // fractions of the frame
  double frame_width = 0, frame_height = 0;           // pixels

  // ValueError naming the key and the configuration file for a setting that is
  // missing, not a finite number or out of its range: the camera size above
  // 0, the half sizes from 0 to 1, the centre within FAR_OFF_FRAME.
  static TrackingSettings read();
};

class BodyPointTrackingEvent : public Pose {
 public:
  inline static const cv::Scalar BOX_COLOUR{0, 255, 0};
  inline static const cv::Scalar BP_DOT_COLOUR{255, 255, 255};
  inline static const cv::Scalar BP_DOT_TRIGGERED_COLOUR{0, 255, 255};

  struct Settings {
    std::optional<BPTrackingMode> mode;     // none: the box follows the point, nothing is sent
    std::optional<std::string> landmark;    // none: the point is never found
    bool show_arrows = false;
    std::optional<cv::Point2d> fixed_position;  // the box is always centred here
    DirectionActions gaming_actions;
  };

  // Reads the process-wide settings, makes the private keyboard and mouse
  // from the driver hub's classes and the box (at the configured centre) and
  // the arrow overlay (no centre until the first centring).
  explicit BodyPointTrackingEvent(Settings settings);

  // Reads "bp_tracking_mode", "landmark", "show_arrows", "box_position" and
  // "gaming_keys" (required); every other key is ignored ("reset_bp_box" has
  // no effect: the flag of that name is what counts).
  static std::shared_ptr<BodyPointTrackingEvent> from_kwargs(const Json& entry);

  // ---- the event protocol ----
  // Runs this frame's output at once on the calling thread.
  void action(const PersonPtr& person, View* view) override;
  // Queues this frame's output on the pose's strand.
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // A direction in action.
  bool holds_input() const override;
  // Ends every direction in action (key or button up, arrow off), behind the
  // output already queued, and forgets the frame's decision.
  void release_held() override;
  TrackedPart tracked_part() const override { return TrackedPart::body; }
  // The person shows the tracked point.
  bool sees_tracked_part(const Person& person) const override;

  // ---- state, for the view and for tests ----
  std::optional<BPTrackingMode> mode() const { return mode_; }
  const std::optional<std::string>& landmark() const { return landmark_; }
  const TrackingSettings& settings() const { return settings_; }
  // The box now (frame loop).
  Box box() const { return box_; }
  bool found_bp() const { return found_bp_; }
  const BodyPointBoxElementPtr& bp_view_element() const { return bp_view_element_; }
  const std::shared_ptr<ArrowOverlayElement>& arrow_view_element() const { return arrow_view_element_; }
  const DirectionOutput& directions() const { return *directions_; }
  const std::shared_ptr<Keyboard>& keyboard() const { return keyboard_; }
  const std::shared_ptr<Mouse>& mouse() const { return mouse_; }

  // ---- operations ----
  // The tracked point as fractions of the camera frame, or none when the
  // person lacks it (or it is no usable number).
  std::optional<cv::Point2d> _get_bp_position(const Person& person) const;
  static bool _is_within_bp_box(const Box& box, const cv::Point2d& position);
  // Centres the box (and the arrows) on `position` and writes the centre to
  // the configuration in memory.
  void _butterfly(const cv::Point2d& position);
  // The mouse mode's step: the offset from the box's centre times the gains.
  std::pair<double, double> _calculate_movement_vector(const cv::Point2d& position, const Box& box) const;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // What check decided for one frame.
  struct Decision {
    cv::Point2d position;
    Box box;
  };
  std::optional<Decision> take_decision(const PersonPtr& person);
  void run_output(const Decision& decision);
  bool key_mode() const;
  // Queues DirectionOutput::release_all behind the output already queued.
  void release_all_queued();

  const std::optional<BPTrackingMode> mode_;
  const std::optional<std::string> landmark_;
  const std::optional<cv::Point2d> fixed_position_;
  const TrackingSettings settings_;
  std::shared_ptr<Flags> flags_;
  std::shared_ptr<Keyboard> keyboard_;
  std::shared_ptr<Mouse> mouse_;
  BodyPointBoxElementPtr bp_view_element_;
  std::shared_ptr<ArrowOverlayElement> arrow_view_element_;
  std::unique_ptr<DirectionOutput> directions_;

  // Frame loop only.
  Box box_;
  bool found_bp_ = false;
  std::optional<Decision> pending_;
};

using BodyPointTrackingEventPtr = std::shared_ptr<BodyPointTrackingEvent>;

}  // namespace corvane::plugins::body_point_tracking_event
