/*
 * Presents a toggle button and its child buttons to the view as one control. contains decides
 * which part a hit belongs to and stores it in target_; the click, activation, release, bound
 * operation and action are then routed to that part, so the hit test has to come before them. With
 * no target the toolbox acts for itself: test flips its look, and action shows or hides the
 * children to match.
 */
#include "lib/view/gui/toolbox.h"

#include "lib/common/errors.h"

namespace corvane {

namespace {
ButtonElement::Options own_options(cv::Point pos, const std::string& skin, std::optional<std::string> triggered_skin,
                                   int radius, double opacity) {
  ButtonElement::Options o;
  o.pos = pos;
  o.skin = skin;
  o.triggered_skin = std::move(triggered_skin);
  o.radius = radius;
  o.opacity = opacity;
  o.toggle = true;  // always a toggle: its look shows whether it is open
  return o;
}
}  // namespace

Toolbox::Toolbox(cv::Point pos, const std::string& skin, std::optional<std::string> triggered_skin, int radius,
                 double opacity, const Json& elements)
    : ButtonElement(own_options(pos, skin, std::move(triggered_skin), radius, opacity)) {
  // Null is accepted here and gives a toolbox without children; from_kwargs is the place that
  // refuses it.
  if (!elements.is_null() && !elements.is_array()) {
    throw TypeError("the \"elements\" of a toolbox must be a list of button entries, not " + repr_text(elements));
  }
  if (elements.is_array() && !elements.empty()) {
    for (const Json& entry : elements) {
      if (!entry.is_object()) throw TypeError("a toolbox element must be a button entry, not " + repr_text(entry));
      elements_.push_back(ButtonElement::from_kwargs(entry));
    }
    set_visible(false);
  }
}

std::shared_ptr<Toolbox> Toolbox::from_kwargs(const Json& entry) {
  auto elements = entry.find("elements");
  if (elements == entry.end() || elements->is_null() || (elements->is_array() && elements->empty())) {
    throw PoseEmptyError("No elements provided for the toolbox.");
  }
  // The button keys of the toolbox itself, without its children, toggle, text or action.
  Json own = Json::object();
  for (const char* key : {"pos", "skin", "triggered_skin", "radius", "opacity"}) {
    if (entry.contains(key)) own[key] = entry[key];
  }
  Options o = options_from_entry(own);
  return std::make_shared<Toolbox>(o.pos, o.skin, o.triggered_skin, o.radius, o.opacity, *elements);
}

void Toolbox::update(cv::Mat& frame) {
  ButtonElement::update(frame);
  for (const auto& child : elements_) {
    if (child->visible) child->update(frame);
  }
}

bool Toolbox::contains(cv::Point point) {
  if (ButtonElement::contains(point)) {
    target_.store(nullptr);
    return true;
  }
  // Open or closed is the toolbox's own state, not the children's flags.
  if (triggered()) {
    for (const auto& child : elements_) {
      if (child->contains(point)) {
        // The raw pointer stays valid for the toolbox's life, since elements_ is filled only in
        // the constructor and shares ownership of the children.
        target_.store(child.get());
        return true;
      }
    }
  }
  // target_ is kept on a miss, so later calls, such as the release, still reach the part that was
  // hit last.
  return false;
}

std::optional<cv::Point> Toolbox::clicked() const {
  if (ButtonElement* t = target_.load()) return t->clicked();
  return ButtonElement::clicked();
}

void Toolbox::set_clicked(std::optional<cv::Point> point) {
  if (ButtonElement* t = target_.load()) {
    t->set_clicked(point);
  } else {
    ButtonElement::set_clicked(point);
  }
}

bool Toolbox::test(const PersonPtr& person) {
  // test is protected and cannot be called through a ButtonElement pointer from here, so the child
  // is asked through check.
  if (ButtonElement* t = target_.load()) return t->check(person);
  return ButtonElement::test(person);
}

bool Toolbox::activate(const PersonPtr& person) {
  if (ButtonElement* t = target_.load()) return t->activate(person);
  return ButtonElement::activate(person);
}

void Toolbox::deactivate() {
  if (ButtonElement* t = target_.load()) {
    // Releasing a child leaves the toolbox's own look alone, so the group stays open.
    t->deactivate();
  } else {
    ButtonElement::deactivate();
  }
}

void Toolbox::action(const PersonPtr& person, View* view) {
  if (ButtonElement* t = target_.load()) {
    t->action(person, view);
  } else {
    // test has already swapped the look, so triggered() is the new state: true on the first press
    // shows the children, false on the second hides them.
    set_visible(triggered());  // open or close the group
  }
}

BoundOperation Toolbox::method() const {
  if (ButtonElement* t = target_.load()) return t->method();
  return ButtonElement::method();
}

void Toolbox::submit_action(ThreadPool& pool, const PersonPtr& person, View* view) {
  // The target is taken now, on the main thread: a later hit cannot redirect
  // an action already decided for this child.
  if (ButtonElement* t = target_.load()) {
    t->submit_action(pool, person, view);
  } else {
    ButtonElement::submit_action(pool, person, view);
  }
}

bool Toolbox::is_active() const {
  if (ButtonElement* t = target_.load()) return t->is_active();
  return ButtonElement::is_active();
}

void Toolbox::set_visible(bool visible) {
  // This sets only the flag that update draws by; contains goes by triggered(), so hit-testing
  // does not follow from it.
  for (const auto& child : elements_) child->visible = visible;
}

void Toolbox::click_element(const PersonPtr& person, View* view) {
  ButtonElement* t = target_.load();
  ButtonElement* target = t != nullptr ? t : this;
  if (target == this) {
    // ButtonElement::activate is named directly to skip the routing, while action stays the
    // toolbox's own, which opens or closes the group.
    if (ButtonElement::activate(person)) action(person, view);
  } else if (target->activate(person)) {
    target->action(person, view);
  }
}

}  // namespace corvane
