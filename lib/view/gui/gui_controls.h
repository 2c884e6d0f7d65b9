#pragma once
// The on-screen controls a mode's "gui" entries can name, by unit
// ("lib.view.gui.<unit>"): one explicit table (gui_controls.cpp). A unit that
// adds a control adds its entry there, listing its classes in binding order
// with the classes it takes over from other units, so the loader's rule (the
// concrete class farthest from ViewElement) picks the unit's own class.
// Every control is a view element and a pose.

#include <memory>
#include <string_view>

#include "lib/common/json.h"
#include "lib/common/units.h"
#include "lib/view/gui/button.h"

namespace corvane {

using GuiControlPtr = std::shared_ptr<ButtonElement>;

// The control units of the package "lib.view.gui".
const UnitTable<GuiControlPtr>& gui_control_units();

// The control class of a unit by the loader's rule: among its concrete classes
// derived from ViewElement (not ViewElement itself), the one farthest from
// ViewElement, the first met among equals; null when there is none.
const UnitClass<GuiControlPtr>* gui_control_class(const Unit<GuiControlPtr>& unit);

// Builds the control of the unit `unit` from a "gui" entry (all its keys plus
// "name"). KeyError "No module named 'lib.view.gui.<unit>'" for an unknown
// unit; null for a unit without a control class; the factory's own errors
// (PoseEmptyError included) otherwise.
GuiControlPtr make_gui_control(const std::string& unit, const Json& entry);

}  // namespace corvane
