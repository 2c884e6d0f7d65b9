#pragma once
// Nose tracking: every frame the tip of the user's nose is read and compared
// with an on-screen nose box anchored where the nose rested (a circle in the
// joystick mode). The mouse modes move the cursor while the nose is inside
// (relatively like a joystick, or absolutely mapped onto the screen); the key
// modes hold or press the action bound to a direction while the nose is beyond
// that side of the box.
//
// Steering flags: "nose_tracking" (tracking on; set when the pose is built),
// "reset_nose_box", "nose_zoom_in" and "nose_zoom_out" (requests this pose
// consumes).
//
// Threads: check runs on the frame loop and decides, for each frame, the nose
// point and the box the output works against; the output of that frame then
// uses exactly that decision, whatever later frames change. Key output runs
// in order on the pose's strand (at most one decision waits: a press keeps its
// worker for 0.1 s), and every release is queued behind it, so a release never
// overtakes its own hold. Held directions are let go when the face has been
// lost for "poses/release_after_lost" seconds. A game-path move keeps its
// worker for 0.1 s. Joystick moves run on free workers of the action pool
// side by side (relative moves add up in any order), but at most one waits
// for a worker, the newest replacing it, and a frame that asks for no move
// (the nose back in the centre, out of the circle, or no face) drops the
// waiting one: no backlog builds up, and the pointer stops with the nose.
// Absolute targets run on the pool side by side; one older than a target
// already sent is dropped.

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/base/display.h"
#include "lib/drivers/base/smoothers.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/head_pose.h"
#include "lib/view/elements/arrow_overlay.h"
#include "lib/view/elements/face_element.h"
#include "lib/view/elements/nose_box.h"
#include "lib/view/elements/nose_circle.h"

namespace corvane::plugins::nose_tracking_event {

enum class NoseTrackingMode { KEYBOARD_HOLD = 1, KEYBOARD_PRESS = 2, MOUSE_JOYSTICK = 3, MOUSE_DIRECT = 4 };

// The member named by `name` in any letter case. KeyError for a text that
// names no member, TypeError for a value that is not a text.
NoseTrackingMode nose_tracking_mode_from_name(const Json& name);
const char* nose_tracking_mode_name(NoseTrackingMode mode);

// What one direction does in the key modes.
struct ActionRecord {
  std::string cls;        // the action's "class" text ("keyboard", "mouse", "flags", ...)
  BoundOperation method;  // the operation the action names
  Json args;              // its argument list
};

// The directions with an action, in the order "gaming_keys" lists them.
using GamingActions = std::vector<std::pair<std::string, ActionRecord>>;

class NoseTrackingEvent : public HeadPose {
 public:
  inline static const cv::Scalar FACE_COLOR{181, 203, 187};
  static constexpr int FACE_THICKNESS = 1;
  inline static const cv::Scalar BOX_COLOR{52, 64, 235};
  inline static const cv::Scalar INNER_BOX_COLOR{64, 219, 92};
  inline static const cv::Scalar NOSE_DOT_COLOR{92, 92, 92};
  inline static const cv::Scalar NOSE_DOT_TRIGGERED_COLOR{92, 92, 92};
  static constexpr std::array<double, 7> ZOOM_FACTORS = {0.07, 0.1, 0.13, 0.15, 0.2, 0.25, 0.3};
  static constexpr int START_ZOOM_INDEX = 3;
  // The directions that "gaming_keys" may name.
  static constexpr std::array<const char*, 4> DIRECTIONS = {"up", "down", "left", "right"};

  struct Settings {
    NoseTrackingMode nose_tracking_mode = NoseTrackingMode::MOUSE_JOYSTICK;
    Json facial_overlay = 0;
    bool show_arrows = true;
    Json gaming_keys = nullptr;
    double box_size = 0.5;
    double sensitivity = 0.5;
    double smoothing = 0.5;
  };

  // What check decided for one frame: the nose point and the box it was judged against.
  struct Decision {
    cv::Point2d nose;
    NoseBoxElement::Box box;
  };

  // Builds the smoothers, the nose element (a circle in the joystick mode),
  // the arrow overlay, the direction actions and the zoom levels, sets the
  // flag "nose_tracking" and centres the box in the view. Needs the driver
  // table's "flags" (and, in the mouse modes, "mouse"; in the direct mode,
  // "display").
  NoseTrackingEvent();
  explicit NoseTrackingEvent(Settings settings);

  // Reads "nose_tracking_mode" (default "mouse_joystick"), "facial_overlay",
  // "show_arrows", "gaming_keys", "box_size", "sensitivity" and "smoothing"
  // (default 0.4); every other key is ignored.
  static std::shared_ptr<NoseTrackingEvent> from_kwargs(const Json& entry);

  // ---- the event protocol ----
  // Runs this frame's output at once on the calling thread.
  void action(const PersonPtr& person, View* view) override;
  // Key output on the pose's strand, the newest decision replacing one still
  // waiting; cursor moves on the pool (joystick moves with at most one waiting).
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // Holding a direction's action.
  bool holds_input() const override { return holding_any(); }
  // Lets go of every held direction and its arrow, behind the key output
  // already queued, and forgets the frame's decision and the waiting joystick
  // move (mode swap, shutdown, the face lost for the grace time). The falling edge of a frame without a face
  // releases nothing.
  void release_held() override;

  // ---- state, for the view and for tests ----
  NoseTrackingMode mode() const { return mode_; }
  bool show_arrows() const { return show_arrows_; }
  double sensitivity() const { return sensitivity_; }
  double smoothing() const { return smoothing_; }
  size_t smoother_count() const { return smoothers_.size(); }
  // The frames of the contracture smoother; 0 without smoothers.
  long long contracture_window() const { return contracture_window_; }
  const NoseBoxElementPtr& nose_view_element() const { return nose_view_element_; }
  const std::shared_ptr<ArrowOverlayElement>& arrow_view_element() const { return arrow_view_element_; }
  // The face drawing of "facial_overlay" 1 (the cartoon) or 2 (the face-mesh outline), or null.
  const std::shared_ptr<FaceOverlayElement>& face_view_element() const { return face_view_element_; }
  const GamingActions& gaming_actions() const { return gaming_actions_; }
  const std::array<std::pair<double, double>, 7>& zoom_levels() const { return zoom_levels_; }
  int zoom_index() const { return zoom_index_; }
  bool found_nose() const { return found_nose_; }
  bool action_hold_state(const std::string& direction) const;
  bool holding_any() const;

  // ---- operations ----
  // The direction actions of "gaming_keys"; keys other than the four
  // directions are dropped with a warning.
  static GamingActions _get_gaming_actions(const Json& gaming_keys);
  static void _set_flags();
  bool _is_within_nose_box(const cv::Point2d& nose_position) const;
  bool _is_within(const NoseBoxElement::Box& box, const cv::Point2d& nose_position) const;
  void _handle_zoom(const cv::Point2d& nose_position, bool zoom_in);
  // Consumes the steering flags; false while tracking is switched off.
  bool _handle_flags(const cv::Point2d& nose_position);
  void _butterfly(const cv::Point2d& nose_position);

  // Key output.
  void _handle_nose_direction(const Decision& decision, bool hold);
  void _trigger_action(const std::string& direction, const ActionRecord& action, bool hold);
  void _release_action(const std::string& direction, const ActionRecord& action, bool hold = true);
  // Releases every held direction at once (on the calling thread).
  void _release_all_actions();
  void _trigger_arrow_highlight(const std::string& direction, bool hold);
  void _release_arrow_highlight(const std::string& direction);

  // Cursor output: the move a frame asks for, or nothing.
  std::optional<std::pair<double, double>> joystick_move(const Decision& decision) const;
  // Advances the smoothers (when the mapping rectangle is usable). The
  // rectangle is laid out in the view's pixels (see view_size).
  std::optional<std::pair<double, double>> direct_target(const Decision& decision, View* view = nullptr);
  void _move_mouse_joystick(const Decision& decision);
  void _move_mouse_direct(const Decision& decision, View* view = nullptr);

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // The frame's judgement (test without the joystick's drop).
  bool judge(const PersonPtr& person);
  // Makes `move` the waiting joystick move and asks a worker for it unless one was asked already.
  void post_move(ThreadPool& pool, std::pair<double, double> move);
  void drop_waiting_move();
  // Marks a clear direction as triggered; false when it already was.
  bool claim(const std::string& direction);
  // Queues _release_all_actions behind the key output already queued.
  void release_all_queued();
  void run_output(const Decision& decision, View* view);
  std::optional<Decision> take_decision(const PersonPtr& person);
  std::shared_ptr<NoseTrackingEvent> self();
  // The view size the direct mapping works in: the view's own, else
  // "view/width" and "view/height", else the size of the frame the box was drawn on.
  std::pair<int, int> view_size(const NoseBoxElement::Box& box, View* view) const;

  const NoseTrackingMode mode_;
  const bool show_arrows_;
  const double sensitivity_;
  const double smoothing_;
  std::vector<std::unique_ptr<Smoother>> smoothers_;
  long long contracture_window_ = 0;
  NoseBoxElementPtr nose_view_element_;
  std::shared_ptr<ArrowOverlayElement> arrow_view_element_;
  std::shared_ptr<FaceOverlayElement> face_view_element_;
  GamingActions gaming_actions_;
  std::array<std::pair<double, double>, 7> zoom_levels_{};
  std::optional<std::pair<int, int>> configured_view_size_;

  std::shared_ptr<Flags> flags_;
  BoundOperation move_operation_;  // the mouse modes' cursor move
  std::shared_ptr<Display> display_;

  // Frame loop only.
  bool found_nose_ = false;
  int zoom_index_ = START_ZOOM_INDEX;
  std::optional<Decision> pending_;

  std::mutex smoothers_mu_;  // one sample at a time
  mutable std::mutex hold_mu_;
  std::map<std::string, bool> action_hold_state_;
  // The newest joystick move no worker has taken yet, and whether a worker has been asked to take it.
  std::mutex joystick_mu_;
  std::optional<std::pair<double, double>> next_move_;
  bool move_taker_queued_ = false;
  std::atomic<long long> targets_made_{0};
  std::atomic<long long> last_target_sent_{0};
};

using NoseTrackingEventPtr = std::shared_ptr<NoseTrackingEvent>;

}  // namespace corvane::plugins::nose_tracking_event
