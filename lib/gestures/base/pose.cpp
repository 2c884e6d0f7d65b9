#include "lib/gestures/base/pose.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/view/elements/element_factory.h"

namespace corvane {
namespace {

// `owner` names the object in the message: "the \"action\"".
const Json& required(const Json& object, const char* key, const char* owner) {
  auto it = object.find(key);
  if (it == object.end()) throw KeyError(key, std::string(owner) + " has no \"" + key + "\"");
  return *it;
}

// The list under "args" of an action or a view element object; empty when
// absent or null. Arguments are passed positionally, so anything but a list is
// refused here rather than taken apart or refused at the first frame.
Json positional_args(const Json& object, const char* owner) {
  auto it = object.find("args");
  if (it == object.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw TypeError(std::string("the \"args\" of ") + owner + " must be a list, not " + repr_text(*it));
  return *it;
}

// `text` without its last `count` characters (code points, not bytes).
std::string drop_last_chars(const std::string& text, size_t count) {
  size_t end = text.size();
  while (count > 0 && end > 0) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    --count;
  }
  return text.substr(0, end);
}

}  // namespace

Pose::Pose(PoseArgs a)
    : name_(std::move(a.name)),
      method_(a.method),
      args_(std::move(a.args)),
      toggle_(a.toggle),
      score_(a.score),
      force_load_modules_(std::move(a.force_load_modules)),
      view_elements_(std::move(a.view_elements)) {}

Pose::~Pose() = default;

bool Pose::check(const PersonPtr& person) {
  increment_frame_number();
  return run_test(person);
}

bool Pose::activate(const PersonPtr& person) {
  const bool holds = check(person);
  if (holds) {
    if (!active_.load()) {
      active_.store(true);
      return true;
    }
    return !trigger_once();
  }
  if (active_.load()) deactivate();
  return false;
}

bool Pose::trigger_once() const { return toggle_ || method_.once_per_activation(); }

void Pose::action(const PersonPtr&, View*) {
  if (method_) execute();
}

void Pose::execute() { method_(args_.is_array() ? args_ : Json::array()); }

std::optional<BoundCall> Pose::falling_edge_call() const { return falling_edge_of(method_, args_, toggle_); }

std::optional<BoundCall> Pose::falling_edge_of(const BoundOperation& method, const Json& given, bool toggle) {
  if (!method) return std::nullopt;
  const Json args = given.is_array() ? given : Json::array();
  // Only the hub's own objects: a plug-in's private keyboard keeps what it holds.
  for (const char* name : {"keyboard", "mouse", "mouse_pen", "touch"}) {
    DriverPtr driver = try_driver(name);
    if (driver && method.driver == driver.get()) return driver->falling_edge(*method.op, args, toggle);
  }
  // The pads are tried while they exist: the first one missing ends the search.
  for (const char* name : {"ds4_gamepad", "x360_gamepad"}) {
    DriverPtr pad = try_driver(name);
    if (!pad) break;
    if (method.driver == pad.get()) return pad->falling_edge(*method.op, args, toggle);
  }
  return std::nullopt;
}

bool Pose::holds_input() const { return active_.load() && falling_edge_call().has_value(); }

void Pose::tick(const People& people, double now, double release_after_lost) {
  release_after_lost_ = release_after_lost;
  auto seen = [&] {
    return std::any_of(people.begin(), people.end(),
                       [&](const auto& entry) { return entry.second && sees_tracked_part(*entry.second); });
  };
  // A pose that follows nothing now (a recorded pose no hand holds) starts
  // its next loss afresh as well.
  if (tracked_part() == TrackedPart::none) {
    loss_counts_from_.reset();
    loss_release_.reset();
    return;
  }
  if (seen()) {
    loss_counts_from_ = now;
    loss_release_.reset();
    return;
  }
  // Missing since the last frame that showed it: frames that came slowly, or
  // none at all (a camera that stopped), never add to the grace.
  if (!loss_counts_from_) loss_counts_from_ = now;  // never seen: from this first tick without it
  if (!(now - *loss_counts_from_ > release_after_lost)) return;
  if (!holds_input()) {
    // Nothing held, or the release has run: a later hold is released again.
    loss_release_.reset();
    return;
  }
  // Its release is still queued. Once that has run, a pose that holds again
  // (an action that came late, behind the release) is released again.
  if (loss_release_ && !loss_release_->load()) return;
  release_held();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  loss_release_ = ran;
  run_after_actions([ran] { ran->store(true); });
}

void Pose::deactivate() {
  active_.store(false);
  if (std::optional<BoundCall> call = falling_edge_call()) run_after_actions(*call);
}

void Pose::run_after_actions(const BoundCall& call) {
  run_after_actions([call] { call(); });
}

void Pose::run_after_actions(std::function<void()> fn) {
  std::shared_ptr<Strand> strand;
  {
    std::lock_guard<std::mutex> lock(strand_mu_);
    strand = strand_;
  }
  if (!strand) {
    fn();
    return;
  }
  // Queued, a failing release would otherwise end without a word.
  strand->run_after_pending(reporting_failures(std::move(fn), true));
}

void Pose::ActionStrand::post(std::function<void()> fn) { strand_->post(pose_.reporting_failures(std::move(fn))); }

void Pose::ActionStrand::post_latest(std::function<void()> fn) {
  strand_->post_latest(pose_.reporting_failures(std::move(fn)));
}

std::unique_ptr<Pose::ActionStrand> Pose::strand_for(ThreadPool& pool) {
  std::lock_guard<std::mutex> lock(strand_mu_);
  // A pose reused by a later processor moves to that processor's pool; its
  // earlier strand has drained by then (a pool drains before it goes).
  if (!strand_ || strand_pool_ != &pool) {
    strand_ = std::make_shared<Strand>(pool);
    strand_pool_ = &pool;
  }
  return std::make_unique<ActionStrand>(*this, strand_);
}

void Pose::submit_action(ThreadPool& pool, const PersonPtr& person, View* view) {
  std::shared_ptr<Event> self = shared_from_this();
  strand_for(pool)->post([self, person, view] { self->action(person, view); });
}

std::vector<ViewElementPtr> Pose::view_elements() const {
  std::lock_guard<std::mutex> lock(elements_mu_);
  return view_elements_;
}

ViewElementPtr Pose::view_element() const {
  std::lock_guard<std::mutex> lock(elements_mu_);
  return view_elements_.empty() ? nullptr : view_elements_.front();
}

void Pose::set_view_element(ViewElementPtr element) {
  std::lock_guard<std::mutex> lock(elements_mu_);
  view_elements_.insert(view_elements_.begin(), std::move(element));
}

// ---- binding to mode entries ----

std::optional<std::string> Pose::entry_name(const Json& entry) {
  auto it = entry.find("name");
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return repr_text(*it);
}

std::pair<BoundOperation, Json> Pose::_get_method_and_args(const Json& entry) {
  auto it = entry.find("action");
  if (it == entry.end() || !truthy(*it)) return {BoundOperation{}, nullptr};
  const Json& action = *it;
  if (!action.is_object()) throw TypeError("an \"action\" must be an object with \"class\" and \"method\", not " + repr_text(action));
  const Json& cls = required(action, "class", "the \"action\"");
  const Json& method = required(action, "method", "the \"action\"");
  Json args = positional_args(action, "an action");
  if (!cls.is_string()) throw KeyError(repr_text(cls), "the \"class\" of an action must name a driver, not " + repr_text(cls));
  DriverPtr driver = find_driver(cls.get<std::string>());
  if (!method.is_string()) {
    throw TypeError("the \"method\" of an action must name an operation, not " + repr_text(method));
  }
  BoundOperation op = driver->bind(method.get<std::string>());
  // The arguments are all in the file (a chain's steps too): check them with
  // the mode, so that a bad key, button or step is refused here and not
  // silently when the pose fires.
  try {
    (void)op.op->prepare(*driver, args);
  } catch (const KeyError& e) {
    // A driver names only the unknown button or key itself.
    throw KeyError(e.key(), "the \"action\" (" + cls.get<std::string>() + " " + method.get<std::string>() +
                                ") names no button or key that driver has: " + e.what());
  }
  return {op, std::move(args)};
}

ViewElementPtr Pose::_get_view_element(const Json& entry) {
  auto it = entry.find("view_element");
  if (it == entry.end() || !truthy(*it)) return nullptr;
  const Json& element = *it;
  if (!element.is_object()) throw TypeError("a \"view_element\" must be an object with \"file\" and \"class\", not " + repr_text(element));
  const Json& file = required(element, "file", "the \"view_element\"");
  const Json& cls = required(element, "class", "the \"view_element\"");
  const Json args = positional_args(element, "a view element");
  if (!file.is_string()) throw TypeError("the \"file\" of a view element must be a text, not " + repr_text(file));
  if (!cls.is_string()) throw TypeError("the \"class\" of a view element must be a text, not " + repr_text(cls));
  // The unit name is the file name less its three-character plug-in suffix.
  ViewElementPtr built = make_view_element(drop_last_chars(file.get<std::string>(), 3), cls.get<std::string>(), args);
  built->set_pose(entry_name(entry));
  return built;
}

PoseArgs Pose::args_of(std::optional<std::string> name, BoundOperation method, Json args,
                       ViewElementPtr view_element) {
  PoseArgs a;
  a.name = std::move(name);
  a.method = method;
  a.args = std::move(args);
  if (view_element) a.view_elements.push_back(std::move(view_element));
  return a;
}

Pose::Extracted Pose::_extract_data(const Json& entry) {
  auto [method, args] = Pose::_get_method_and_args(entry);
  ViewElementPtr element = Pose::_get_view_element(entry);
  return Extracted{method, std::move(args), std::move(element)};
}

}  // namespace corvane
