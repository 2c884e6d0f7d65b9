/*
 * Holds the catalogue of launcher actions and the conversions between its row numbers and
 * positions in a drop-down list. FillActionCombo copies the wanted rows into a list and records
 * the source row of each item; the two lookup functions then read that record in either direction.
 * A list must therefore be filled before its positions are translated, and a position is
 * meaningful only together with the list it came from.
 */
#include "launcher/core/action_table.h"

namespace brelia {

namespace {

ActionEntry key(const char* shown, const char* name) { return {shown, "keyboard", "hold", {std::string(name)}, true}; }

// String arguments are built as std::string explicitly, because with older standard libraries a
// bare literal put into the variant can become its bool alternative.
std::vector<ActionEntry> make_table() {
  using S = std::string;
  return {
      key("W", "w"),
      key("S", "s"),
      key("A", "a"),
      key("D", "d"),
      key("Up Arrow Key", "up"),
      key("Down Arrow Key", "down"),
      key("Left Arrow Key", "left"),
      key("Right Arrow Key", "right"),
      {"Left Click", "mouse", "click", {S("left")}, true},
      {"Right Click", "mouse", "click", {S("right")}, true},
      {"Left Double Click", "mouse", "double_click", {S("left")}, false},
      {"Right Double Click", "mouse", "double_click", {S("right")}, false},
      {"Left Hold", "mouse", "hold", {S("left")}, false},
      {"Right Hold", "mouse", "hold", {S("right")}, false},
      {"Volume Up", "keyboard", "press", {S("media_volume_up")}, false},
      {"Volume Down", "keyboard", "press", {S("media_volume_down")}, false},
      {"Mute", "keyboard", "press", {S("media_volume_mute")}, false},
      {"Page Up", "keyboard", "press", {S("page_up")}, false},
      {"Page Down", "keyboard", "press", {S("page_down")}, false},
      {"Reset Nose Box", "flags", "set", {S("reset_nose_box")}, false},
      {"Stop Tracking", "flags", "set", {S("nose_tracking"), false}, false},
      {"Start Tracking", "flags", "set", {S("nose_tracking"), true}, false},
      key("0", "0"),
      key("1", "1"),
      key("2", "2"),
      key("3", "3"),
      key("4", "4"),
      key("5", "5"),
      key("6", "6"),
      key("7", "7"),
      key("8", "8"),
      key("9", "9"),
  };
}

}  // namespace

const std::vector<ActionEntry>& ActionTable() {
  static const std::vector<ActionEntry> table = make_table();
  return table;
}

void FillActionCombo(ActionList& list, bool keysOnly) {
  list.items.assign(1, "None");
  list.rows.assign(1, -1);
  const auto& table = ActionTable();
  for (size_t row = 0; row < table.size(); ++row) {
    // Skipped rows make positions and rows drift apart: the key "0" is row 22, at position 23 of a
    // full list but at position 11 of a keys-only one.
    if (keysOnly && !table[row].keyCapable) continue;
    list.items.push_back(table[row].displayName);
    list.rows.push_back(static_cast<int>(row));
  }
}

int ComboPosToActionIndex(const ActionList& list, int pos) {
  if (pos <= 0 || pos >= static_cast<int>(list.rows.size())) return -1;
  return list.rows[pos];
}

int ActionIndexToComboPos(const ActionList& list, int row) {
  if (row < 0) return 0;
  for (size_t pos = 0; pos < list.rows.size(); ++pos)
    if (list.rows[pos] == row) return static_cast<int>(pos);
  return 0;
}

}  // namespace brelia
