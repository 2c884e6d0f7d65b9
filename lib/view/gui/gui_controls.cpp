/*
 * Finds and builds the on-screen control that a "gui" entry names. make_gui_control looks the unit
 * up in a table filled on first use, picks one of its classes by distance from ViewElement and
 * runs that class's factory on the entry.
 */
#include "lib/view/gui/gui_controls.h"

#include <string>

#include "lib/common/errors.h"
#include "lib/view/gui/move_window_button.h"
#include "lib/view/gui/toolbox.h"

namespace corvane {

namespace {

using Class = UnitClass<GuiControlPtr>;

// Units that take ButtonElement over list it too. It is one step from ViewElement and Toolbox is
// two, so the toolbox unit resolves to Toolbox.
Class button_class() {
  return {"ButtonElement", {"ButtonElement", "ViewElement", "Pose", "Event"},
          [](const Json& e) -> GuiControlPtr { return ButtonElement::from_kwargs(e); }};
}

}  // namespace

const UnitTable<GuiControlPtr>& gui_control_units() {
  static const UnitTable<GuiControlPtr> table(
      "lib.view.gui",
      {
          {"button", {button_class()}},
          {"move_window_button",
           {button_class(),
            {"MoveWindowButton", {"MoveWindowButton", "ButtonElement", "ViewElement", "Pose", "Event"},
             [](const Json& e) -> GuiControlPtr { return MoveWindowButton::from_kwargs(e); }}}},
          {"toolbox",
           {button_class(),
            {"Toolbox", {"Toolbox", "ButtonElement", "ViewElement", "Pose", "Event"},
             [](const Json& e) -> GuiControlPtr { return Toolbox::from_kwargs(e); }}}},
      });
  return table;
}

const UnitClass<GuiControlPtr>* gui_control_class(const Unit<GuiControlPtr>& unit) {
  return deepest_concrete_class(unit, "ViewElement");
}

GuiControlPtr make_gui_control(const std::string& unit, const Json& entry) {
  const Class* cls = gui_control_class(gui_control_units().get(unit));
  if (cls == nullptr) return nullptr;
  return cls->make(entry);
}

}  // namespace corvane
