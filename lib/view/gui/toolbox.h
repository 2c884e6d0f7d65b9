#pragma once
// An on-screen button that opens and closes a group of child buttons. Towards
// the view and the processor the toolbox stands for the whole group: it draws
// and hit-tests its children and routes the click, the activation, the bound
// operation and the action to the child that was hit last (its target).
//
// Routing the bound operation too means the processor decides inline or pool
// execution by the child's own operation: a child bound to the mode controller
// runs on the main thread, like a button standing in the mode by itself, and a
// child's actions queue on that child's own strand, so its release still waits
// behind its actions.

#include <atomic>
#include <memory>
#include <vector>

#include "lib/view/gui/button.h"

namespace corvane {

class Toolbox : public ButtonElement {
 public:
  // `elements` are the children's "gui" entries (each built by
  // ButtonElement::from_kwargs); the children start hidden.
  Toolbox(cv::Point pos, const std::string& skin = DEFAULT_SKIN, std::optional<std::string> triggered_skin = {},
          int radius = 40, double opacity = 1.0, const Json& elements = nullptr);

  // PoseEmptyError "No elements provided for the toolbox." when "elements" is
  // missing, null or empty. "toggle", "text" and "action" are ignored.
  static std::shared_ptr<Toolbox> from_kwargs(const Json& entry);

  // The toolbox's own button, then every visible child over it.
  void update(cv::Mat& frame) override;
  // Its own button first; when open, the children in order. A hit makes the
  // hit part the target; a miss leaves the target as it was.
  bool contains(cv::Point point) override;

  std::optional<cv::Point> clicked() const override;
  void set_clicked(std::optional<cv::Point> point) override;

  bool activate(const PersonPtr& person) override;
  void deactivate() override;
  void action(const PersonPtr& person, View* view) override;
  BoundOperation method() const override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  bool is_active() const override;

  // Shows or hides every child; the toolbox itself stays as it is.
  void set_visible(bool visible);
  // Runs the target's action when its activation says so.
  void click_element(const PersonPtr& person, View* view);

  const std::vector<ButtonElementPtr>& elements() const { return elements_; }
  // The current target: null for the toolbox itself.
  ButtonElement* target() const { return target_.load(); }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  std::vector<ButtonElementPtr> elements_;
  std::atomic<ButtonElement*> target_{nullptr};  // a member of elements_, or null for the toolbox
};

}  // namespace corvane
