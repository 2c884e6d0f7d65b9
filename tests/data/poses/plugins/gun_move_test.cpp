// The gun-hand mouse: the gun shape tested finger by finger in order, the
// palm times the multiplier as the target, and an entry without a multiplier
// refused instead of a pose that never moves.

#include "data/poses/plugins/gun_move.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::gun_move::GunMoveEvent;

// Thumb, index and middle keep their defaults, which are extended: the refused cases below fold
// them one at a time. The palm's two coordinates differ so that swapped axes would show.
const GridHand GUN{.palm = {0.5, 0.25}, .ring = false, .pinky = false};

struct GunMoveTest : PointerFixture {};

TEST_F(GunMoveTest, OnlyTheGunShapeOfItsOwnHandMovesThePalmTimesTheMultiplier) {
  // The hand's name is accepted with a capital letter, and the entry carries an action although
  // the pose is expected to report no method.
  auto pose = GunMoveEvent::from_kwargs(parse_json(R"({"hand": "Right", "multiplier": 1000, "name": "gun_move",
                                                        "action": {"class": "mouse", "method": "click"}})"));
  EXPECT_FALSE(pose->method());
  EXPECT_TRUE(pose->view_elements().empty());
  // 0.5 * 1000 = 500 and 0.25 * 1000 = 250.
  EXPECT_EQ(move_for(*pose, person_with_grid_hand(Side::RIGHT, GUN)), "move_to 500.0 250.0");

  struct Case {
    const char* what;
    PersonPtr person;
  };
  // Works on a copy of GUN, so each case departs from the accepted shape only by its own change.
  auto shape = [](auto change) {
    GridHand s = GUN;
    change(s);
    return person_with_grid_hand(Side::RIGHT, s);
  };
  const Case refused[] = {
      {"thumb tucked", shape([](GridHand& s) { s.thumb = false; })},
      {"index folded", shape([](GridHand& s) { s.index = false; })},
      {"the index finger alone", shape([](GridHand& s) { s.middle = false; })},
      {"an open hand", shape([](GridHand& s) { s.ring = s.pinky = true; })},
      {"little finger out", shape([](GridHand& s) { s.pinky = true; })},
      {"the other hand", person_with_grid_hand(Side::LEFT, GUN)},
      {"no hand", person_without_hands()},
  };
  // The pose has already moved once, so "(none)" also shows that no earlier target is sent again.
  for (const Case& c : refused) EXPECT_EQ(move_for(*pose, c.person), "(none)") << c.what;

  // The tests stop at the first that fails: a later finger is never read.
  PointMap open = grid_hand_points({.ring = true});
  // The ring finger is out, which already rules the gun shape out; the fingertip is removed to
  // show that the answer doesn't depend on it.
  std::erase_if(open, [](const auto& p) { return p.first == "pinky_tip"; });
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(Hands::from_points(std::nullopt, open)));
  EXPECT_FALSE(pose->check(person)) << "the ring finger decides before the missing little fingertip";
}

TEST_F(GunMoveTest, AnEntryWithoutAUsableMultiplierOrHandIsRefused) {
  struct Case {
    const char* entry;
    const char* message;
  };
  // An absent multiplier and a null one are told apart: the first is "needs", the second a wrong
  // value shown as None. The hand has no default either, and a number isn't taken as a side.
  const Case cases[] = {
      {R"({"hand": "right"})", R"(The gun-hand mouse needs "multiplier": a number)"},
      {R"({"hand": "right", "multiplier": "big"})", R"(The gun-hand mouse "multiplier" must be a number, not 'big')"},
      {R"({"hand": "right", "multiplier": null})", R"(The gun-hand mouse "multiplier" must be a number, not None)"},
      {R"({"multiplier": 1000})", R"(The gun-hand mouse "hand" must be "left" or "right", not missing)"},
      {R"({"hand": 1, "multiplier": 1000})", R"(The gun-hand mouse "hand" must be "left" or "right", not 1)"},
  };
  // Error is caught here as the common type, so the rows fix the messages and not which kind of
  // error each one is.
  for (const Case& c : cases) EXPECT_EQ(refusal<Error>("gun_move", c.entry), c.message) << c.entry;
  // -2.5 * 0.5 = -1.25 and -2.5 * 0.25 = -0.625: the target may be negative and is not clamped.
  auto negative = GunMoveEvent::from_kwargs(parse_json(R"({"hand": "left", "multiplier": -2.5})"));
  EXPECT_EQ(move_for(*negative, person_with_grid_hand(Side::LEFT, GUN)), "move_to -1.25 -0.625") << "any sign is taken";
}

}  // namespace
}  // namespace corvane
