#pragma once
// The base of every pose plug-in, recorded pose, recorded gesture, speech
// command and pose-driven on-screen control.
//
// A pose judges one person in one frame (test), turns the run of judgements
// into activation edges (activate), carries one bound driver operation with its
// positional arguments (method, args) that action runs, and releases what that
// operation holds when it stops (deactivate).
//
// Writing a pose kind:
//  - implement `test(person)`: the per-frame judgement. Callers reach it
//    through `check`, which counts every call in frame_number first. A `test`
//    that builds on its base class's `test` calls `increment_frame_number()`
//    before it, so each level that runs counts once.
//  - construct the base with PoseArgs (name, method, args, view elements,
//    toggle, ...); set FORCE_LOAD_MODULES through PoseArgs.
//  - the factory: a class that reads only "name", "action" and "view_element"
//    is built by Pose::from_kwargs<T>; a class with keys of its own defines
//    `static std::shared_ptr<T> from_kwargs(const Json& entry)` and gets the
//    bound operation through `_get_method_and_args` or `_extract_data`.
//    make_pose_factory<T>() picks the right one for a registration table.
//    Read the entry's own keys with EntryReader (entry_reader.h).
//  - held input: a pose bound to one holding operation (keyboard or mouse
//    "hold", touch, pads) needs nothing more. A pose that holds more than its
//    bound operation overrides `holds_input` and `release_held` (calling the
//    base's), and releases through `run_after_actions`. The pose lets go after
//    the part it follows (`tracked_part`: its kind's by default) has been lost
//    for the grace time; see held_input.h.
//  - actions that block on every frame (a timed press, a move that waits)
//    are queued with `strand_for(pool)->post_latest(...)`, so at most one waits.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/base/driver.h"
#include "lib/gestures/base/event.h"
#include "lib/gestures/base/held_input.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class Strand;

// The constructor parameters of Pose, given by name.
struct PoseArgs {
  std::optional<std::string> name{};
  BoundOperation method{};
  Json args = nullptr;  // the positional arguments of method (a list), null when none
  std::vector<ViewElementPtr> view_elements{};
  bool toggle = false;  // fire once per activation whatever the operation
  double score = 0.0;
  std::vector<std::string> force_load_modules{};
};

class Pose : public Event {
 public:
  explicit Pose(PoseArgs args = {});
  ~Pose() override;

  // ---- the event protocol ----
  std::vector<std::string> force_load_modules() const override { return force_load_modules_; }
  // Counts the call in frame_number, then runs the kind's test.
  bool check(const PersonPtr& person) final;
  // Runs check and keeps `active`: true on the rising edge; while held, true
  // unless trigger_once; the falling edge deactivates and returns false.
  bool activate(const PersonPtr& person) override;
  BoundOperation method() const override { return method_; }
  // Runs the bound operation, when there is one.
  void action(const PersonPtr& person, View* view) override;
  // Marks the pose inactive and releases what its operation holds: a keyboard
  // or mouse hold, touch contacts, a gamepad hold; a gamepad that a non-toggle
  // pose drove is reset. The release waits behind the pose's queued actions.
  void deactivate() override;
  bool is_active() const override { return active_.load(); }
  std::vector<ViewElementPtr> view_elements() const override;
  std::string event_name() const override { return name_.value_or(std::string()); }
  // Queues the action on the pose's own strand over `pool`.
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;

  // ---- held input ----
  // Active, with a bound operation whose falling edge releases something.
  bool holds_input() const override;
  // The lost-tracking rule: once the tracked part has been missing from every
  // person for longer than `release_after_lost` seconds (counted from the last
  // frame that showed it), a pose that holds input is released once, through
  // release_held. A shorter loss changes nothing. Frame loop only.
  void tick(const People& people, double now, double release_after_lost) final;
  // The grace of the last tick (the default before the first one). Frame loop only.
  double release_after_lost() const { return release_after_lost_; }
  // The body part whose loss lets go of what the pose holds. The kind's
  // default: a hand pose its hand, a head pose the head, any other pose any
  // person the camera shows. none turns the rule off.
  virtual TrackedPart tracked_part() const { return TrackedPart::person; }
  // Whether one person of a frame shows the tracked part. A pose that follows
  // something finer (a body point, both hands) overrides it.
  virtual bool sees_tracked_part(const Person& person) const { return shows_part(person, tracked_part()); }

  // ---- fields ----
  const std::optional<std::string>& name() const { return name_; }
  // The positional arguments of method (a list), or null when there is no method.
  const Json& args() const { return args_; }
  bool toggle() const { return toggle_; }
  long long frame_number() const { return frame_number_.load(); }
  void set_active(bool value) { active_.store(value); }

  // Whether the operation fires only on the rising edge: a toggle pose, an
  // operation with the once mark, or one whose defined name contains "hold",
  // "press" or "click".
  bool trigger_once() const;

  // Calls method with the elements of args.
  void execute();

  virtual double score() const { return score_.load(); }
  virtual void set_score(double value) { score_.store(value); }

  // The first view element, or null.
  ViewElementPtr view_element() const;
  // Puts `element` in front of the others.
  void set_view_element(ViewElementPtr element);

  // Poses are equal when their names are.
  bool operator==(const Pose& other) const { return name_ == other.name_; }

  // The call that ends what the bound operation holds, if any (see deactivate):
  // the falling edge that the driver itself defines, asked only of the hub's
  // keyboard, mouse, pen mouse, touch and gamepad objects.
  std::optional<BoundCall> falling_edge_call() const;
  // The same for any operation with its arguments, for poses that fire
  // operations of their own besides the bound one. With `toggle` a pad gives
  // only the release of a hold, not its reset.
  static std::optional<BoundCall> falling_edge_of(const BoundOperation& method, const Json& args, bool toggle);

  // ---- binding to mode entries ----
  struct Extracted {
    BoundOperation method;
    Json args = nullptr;
    ViewElementPtr view_element;
  };
  // The operation named by the entry's "action" object, bound to its driver
  // object, and its argument list; both empty when the entry has no action.
  static std::pair<BoundOperation, Json> _get_method_and_args(const Json& entry);
  // The element named by the entry's "view_element" object, owned by the
  // entry's "name"; null when the entry has none.
  static ViewElementPtr _get_view_element(const Json& entry);
  static Extracted _extract_data(const Json& entry);
  // The entry's "name", none when absent.
  static std::optional<std::string> entry_name(const Json& entry);
  // The constructor parameters of a pose with a name, an operation and at most one element.
  static PoseArgs args_of(std::optional<std::string> name, BoundOperation method, Json args,
                          ViewElementPtr view_element);

  // The base factory: T built from the entry's name, action and view element.
  template <class T>
  static std::shared_ptr<T> from_kwargs(const Json& entry) {
    static_assert(std::is_base_of_v<Pose, T>, "from_kwargs builds poses");
    Extracted data = _extract_data(entry);
    PoseArgs a;
    a.name = entry_name(entry);
    a.method = data.method;
    a.args = std::move(data.args);
    if (data.view_element) a.view_elements.push_back(std::move(data.view_element));
    return std::make_shared<T>(std::move(a));
  }

 protected:
  // The kind's judgement of one person in one frame.
  virtual bool test(const PersonPtr& person) = 0;
  // What check runs after counting; kinds that wrap every test (repetition) replace it.
  virtual bool run_test(const PersonPtr& person) { return test(person); }
  void increment_frame_number() { frame_number_.fetch_add(1); }

  // Runs `call` behind the actions queued on this pose's strand, or at once
  // when none is queued or running.
  void run_after_actions(const BoundCall& call);
  void run_after_actions(std::function<void()> fn);
  // This pose's actions as they are queued on its strand: each task posted
  // has its failure reported (Event::reporting_failures).
  class ActionStrand {
   public:
    ActionStrand(Pose& pose, std::shared_ptr<Strand> strand) : pose_(pose), strand_(std::move(strand)) {}
    void post(std::function<void()> fn);
    void post_latest(std::function<void()> fn);

   private:
    Pose& pose_;
    std::shared_ptr<Strand> strand_;
  };
  // The strand of this pose's actions on `pool` (made on first use).
  std::unique_ptr<ActionStrand> strand_for(ThreadPool& pool);

  std::optional<std::string> name_;
  BoundOperation method_;
  Json args_;
  std::atomic<bool> active_{false};
  bool toggle_ = false;
  std::atomic<double> score_{0.0};
  std::atomic<long long> frame_number_{0};
  std::vector<std::string> force_load_modules_;

 private:
  mutable std::mutex elements_mu_;
  std::vector<ViewElementPtr> view_elements_;

  std::mutex strand_mu_;
  ThreadPool* strand_pool_ = nullptr;
  std::shared_ptr<Strand> strand_;

  // The lost-tracking rule's state (frame loop only): the time a loss counts
  // from (the last frame that showed the part, or the first tick without a
  // part never seen), and the release this loss asked for (null when none),
  // set on the action strand once it has run.
  std::optional<double> loss_counts_from_;
  std::shared_ptr<std::atomic<bool>> loss_release_;
  double release_after_lost_ = DEFAULT_RELEASE_AFTER_LOST;
};

using PosePtr = std::shared_ptr<Pose>;

// A mode entry to a pose; what the registration tables of plug-ins hold.
using PoseFactory = std::function<PosePtr(const Json& entry)>;

// The factory of T: its own from_kwargs when it defines one, else the nearest
// base factory (Pose, HandPose, HeadPose, RepeatedPose) building a T.
template <class T>
PoseFactory make_pose_factory() {
  return [](const Json& entry) -> PosePtr {
    if constexpr (requires(const Json& e) { T::from_kwargs(e); }) {
      return T::from_kwargs(entry);
    } else {
      return T::template from_kwargs<T>(entry);
    }
  };
}

}  // namespace corvane
