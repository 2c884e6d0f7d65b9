#pragma once
// The fixed catalogue of actions the launcher's drop-down lists offer. A choice
// is stored as the row position plus 1, 0 for none, so row positions never
// change.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace brelia {

// An action argument: a string, an integer, a double or a boolean, in this
// order of alternatives. Equal only with the same alternative and value.
using ActionArg = std::variant<std::string, std::int32_t, double, bool>;

struct ActionEntry {
  std::string displayName;
  std::string className;
  std::string method;
  std::vector<ActionArg> args;
  // Offered in the six key-action lists too (nose directions, head tilts).
  bool keyCapable;
};

// The 32 rows, in their fixed order.
const std::vector<ActionEntry>& ActionTable();

// What one action list holds: its item texts and, per item, the table row it
// shows (-1 for "None" at position 0).
struct ActionList {
  std::vector<std::string> items;
  std::vector<int> rows;
};

// Refills `list` with "None" and then every row (every key-capable row when
// `keysOnly`), in table order.
void FillActionCombo(ActionList& list, bool keysOnly);

// The table row shown at list position `pos`; -1 for "None", no selection or a
// position past the end.
int ComboPosToActionIndex(const ActionList& list, int pos);

// The list position that shows table row `row`; 0 ("None") when the list does
// not offer it.
int ActionIndexToComboPos(const ActionList& list, int row);

}  // namespace brelia
