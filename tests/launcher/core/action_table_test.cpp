// The launcher's action lists: what a key list and a gesture list offer, how a
// stored action index is shown and collected, and which action objects of a
// mode file are recognised as which row.

#include <gtest/gtest.h>

#include "launcher/core/action_table.h"
#include "launcher/core/settings_store.h"

namespace brelia {
namespace {

TEST(ActionLists, KeyListsOfferTheKeyRowsAndGestureListsEveryRowInTableOrder) {
  ActionList keys, gestures;
  FillActionCombo(keys, true);
  FillActionCombo(keys, true);  // a second fill replaces the first
  FillActionCombo(gestures, false);
  EXPECT_EQ(keys.items, (std::vector<std::string>{"None", "W", "S", "A", "D", "Up Arrow Key", "Down Arrow Key",
                                                  "Left Arrow Key", "Right Arrow Key", "Left Click", "Right Click",
                                                  "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(keys.rows.size(), keys.items.size());
  ASSERT_EQ(gestures.items.size(), 33u);
  for (size_t row = 0; row < ActionTable().size(); ++row) EXPECT_EQ(gestures.items[row + 1], ActionTable()[row].displayName);
}

TEST(ActionLists, AStoredIndexShowsItsRowOrNoneAndCollectsBackTheSame) {
  ActionList keys, gestures;
  FillActionCombo(keys, true);
  FillActionCombo(gestures, false);
  struct Case {
    const ActionList* list;
    int stored;
    int shown;      // list position
    int collected;  // the stored value the position gives back
  } cases[] = {
      {&keys, 0, 0, 0},        // None
      {&keys, 1, 1, 1},        // W
      {&keys, 11, 0, 0},       // Left Double Click: not a key, shows None
      {&keys, 23, 11, 23},     // the digit 0 follows Right Click
      {&keys, 33, 0, 0},       // past the table
      {&keys, -1, 0, 0},
      {&gestures, 11, 11, 11},
      {&gestures, 32, 32, 32},
      {&gestures, 33, 0, 0},
  };
  for (const auto& c : cases) {
    int pos = ActionIndexToComboPos(*c.list, c.stored - 1);
    EXPECT_EQ(pos, c.shown) << c.stored;
    int row = ComboPosToActionIndex(*c.list, pos);
    EXPECT_EQ(pos == 0 ? 0 : row + 1, c.collected) << c.stored;
  }
  EXPECT_EQ(ComboPosToActionIndex(keys, -1), -1);
  EXPECT_EQ(ComboPosToActionIndex(keys, 21), -1);
}

TEST(ActionLists, ActionObjectsMatchTheirRowExactly) {
  struct Case {
    const char* action;
    bool keyList;
    int index;
  } cases[] = {
      {R"({"class": "flags", "method": "set", "args": ["nose_tracking", false]})", false, 21},
      {R"({"class": "flags", "method": "set", "args": ["nose_tracking", true]})", false, 22},
      {R"({"class": "flags", "method": "set", "args": ["nose_tracking", "true"]})", false, 0},
      {R"({"class": "keyboard", "method": "hold", "args": [1]})", false, 0},  // the row holds the text "1"
      {R"({"class": "keyboard", "method": "hold", "args": ["1"]})", false, 24},
      {R"({"class": "keyboard", "method": "hold", "args": ["w"], "note": "kept"})", false, 1},
      {R"({"class": "keyboard", "method": "hold", "args": ["W"]})", false, 0},
      {R"({"class": "keyboard", "method": "press", "args": ["w"]})", false, 0},
      {R"({"class": "mouse", "method": "click", "args": ["left", 2]})", false, 0},
      {R"({"class": "mouse", "method": "click", "args": [null]})", false, 0},
      {R"({"class": "mouse", "method": "click"})", false, 0},
      {R"({})", false, 0},
      // What keyboard output stores reads back as the row chosen, in key lists only.
      {R"({"class": "keyboard", "method": "press", "args": ["w"]})", true, 1},
      {R"({"class": "mouse", "method": "press", "args": ["right"]})", true, 10},
      {R"({"class": "mouse", "method": "hold", "args": ["left"]})", true, 9},
      {R"({"class": "mouse", "method": "hold", "args": ["left"]})", false, 13},
      {R"({"class": "keyboard", "method": "press", "args": ["page_up"]})", true, 0},
      {R"({"class": "keyboard", "method": "tap", "args": ["w"]})", true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FindActionIndex(Json::parse(c.action), c.keyList), c.index) << c.action;
}

}  // namespace
}  // namespace brelia
