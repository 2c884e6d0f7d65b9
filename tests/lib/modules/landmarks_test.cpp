/*
 * Checks the named-point sets and the types built on them: sides, bodies, heads and pairs of
 * hands. Cases build a set from a PointMap or from parsed JSON, then compare the points, distances
 * and order it gives back. Two kinds of failure are kept apart: looking up a missing point by key
 * and asking a measure of an absent point throw different types. The Hands cases compare raw
 * pointers, so they prove which shared Hand comes back and not merely that its contents match.
 */
#include "lib/modules/landmarks.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/modules/body/body.h"
#include "lib/modules/hands/hands.h"
#include "lib/modules/head/head.h"
#include "lib/modules/side.h"

namespace corvane {
namespace {

// A kind with a derived measure, as Hand's palm centre stands in for a point.
class WithCentre : public Landmarks {
 public:
  using Landmarks::Landmarks;

 protected:
  // An empty optional means there is no measure of that name. The point (1, 1, 1) keeps the
  // distances below easy to work out by hand.
  std::optional<Point> derived_point(std::string_view name) const override {
    if (name == "centre") return Point(1, 1, 1);
    return std::nullopt;
  }
};

TEST(Side, MembersNamesAndOpposites) {
  EXPECT_EQ(side_value(Side::LEFT), 0);
  EXPECT_EQ(side_value(Side::RIGHT), 1);
  EXPECT_EQ(opposite(Side::LEFT), Side::RIGHT);
  EXPECT_EQ(opposite(Side::RIGHT), Side::LEFT);
  EXPECT_EQ(inverse(Side::LEFT), Side::RIGHT);
  EXPECT_EQ(side_from_name("RIGHT"), Side::RIGHT);
  EXPECT_EQ(side_name(Side::LEFT), "LEFT");
  // Names are matched by exact case: "RIGHT" is found above, while "right" throws.
  EXPECT_THROW(side_from_name("right"), KeyError);
}

TEST(Landmarks, DistancesCountAllThreeComponents) {
  struct Case {
    Point a, b;
    double distance, squared;
  };
  // 9 + 16 = 25 gives 5, and 1 + 4 + 4 = 9 gives 3. The second row needs z, since x and y alone
  // would give the root of 5. The third puts two names at one place.
  const Case cases[] = {
      {{0, 0, 0}, {3, 4, 0}, 5.0, 25.0},
      {{0, 0, 0}, {1, 2, 2}, 3.0, 9.0},
      {{1, 2, 3}, {1, 2, 3}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    Landmarks set(PointMap{{"a", c.a}, {"b", c.b}});
    EXPECT_DOUBLE_EQ(set.distance("a", "b"), c.distance);
    EXPECT_DOUBLE_EQ(set.distance_squared("a", "b"), c.squared);
    EXPECT_DOUBLE_EQ(set.distance("a", "a"), 0.0);
  }
}

TEST(Landmarks, LookupErrorsStayApart) {
  Body body;
  // Item lookup: the missing point; a measure asked of an empty set: the missing member.
  EXPECT_THROW(body["nose"], MissingPointError);
  EXPECT_THROW(body.distance("nose", "left_wrist"), MissingMemberError);
  EXPECT_THROW(body.get_landmark("nose"), MissingMemberError);
  // get() reports absence through an empty optional where the lookups above throw.
  EXPECT_FALSE(body.get("nose").has_value());
  EXPECT_FALSE(static_cast<bool>(body));
  try {
    (void)body.at("nose");
  } catch (const MissingPointError& e) {
    EXPECT_EQ(e.key(), "nose");
  }
  // MissingPointError must not be caught as MissingMemberError.
  static_assert(!std::is_base_of_v<MissingMemberError, MissingPointError>);
}

TEST(Landmarks, DerivedMeasureStandsInForAPoint) {
  WithCentre set(PointMap{{"wrist", {1, 1, 3}}});
  // Just z differs, 3 against 1, so the square is 4. The item lookup that follows still throws,
  // because a measure takes part in distances without being a stored point.
  EXPECT_DOUBLE_EQ(set.distance_squared("wrist", "centre"), 4.0);
  EXPECT_THROW(set["centre"], MissingPointError);
  // A stored point wins over the measure of the same name.
  set.set("centre", {1, 1, 1.5});
  // 3 - 1.5 = 1.5, where the derived point would have given 2.
  EXPECT_DOUBLE_EQ(set.distance("wrist", "centre"), 1.5);
}

TEST(Landmarks, OrderArrayAndCopies) {
  Landmarks set;
  set.set("b", {4, 5, 6});
  set.set("a", {1, 2, 3});
  set.set("b", {7, 8, 9});  // replacing keeps the place
  // Rows follow the order of first insertion and columns are x, y, z. Row 0 is "b" with its
  // replaced values, and (1, 2) is the z of "a".
  cv::Mat arr = set.to_array();
  ASSERT_EQ(arr.rows, 2);
  ASSERT_EQ(arr.cols, 3);
  EXPECT_EQ(arr.at<double>(0, 0), 7);
  EXPECT_EQ(arr.at<double>(1, 2), 3);
  EXPECT_EQ(set.names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Landmarks().to_array().rows, 0);

  PointMap source{{"x", {1, 1, 1}}};
  Body body = Body::from_dict(source);
  // The source grows after the body is built; a size of 1 shows that the body holds its own
  // points.
  source.emplace_back("y", Point(2, 2, 2));
  EXPECT_EQ(body.size(), 1u);

  // Key order in the JSON text becomes the order of the names; sorting would have put "chin"
  // first.
  Head head = Head::from_dict(parse_json(R"({"nose-tip": [0.5, 0.25, -0.1], "chin": [1, 2, 3]})"));
  EXPECT_EQ(head.names(), (std::vector<std::string>{"nose-tip", "chin"}));
  EXPECT_EQ(head["nose-tip"], Point(0.5, 0.25, -0.1));
  // Two components are refused, not filled up with a zero.
  EXPECT_THROW(Head::from_dict(parse_json(R"({"nose-tip": [0.5, 0.25]})")), TypeError);
}

TEST(Hands, IndexingBySideNumberAndText) {
  Hands hands;
  EXPECT_EQ(hands[0].get(), hands.left().get());
  EXPECT_EQ(hands["left"].get(), hands.left().get());
  EXPECT_EQ(hands[Side::LEFT].get(), hands.left().get());
  EXPECT_EQ(hands[1].get(), hands.right().get());
  EXPECT_EQ(hands["right"].get(), hands.right().get());
  EXPECT_EQ(hands[Side::RIGHT].get(), hands.right().get());
  EXPECT_EQ(hands.left()->side, Side::LEFT);
  EXPECT_EQ(hands.right()->side, Side::RIGHT);

  // One value just above the range and one just below it: -1 does not count from the end.
  for (auto bad : {2, -1}) {
    try {
      (void)hands[bad];
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid key: " + std::to_string(bad));
    }
  }
  EXPECT_THROW(hands["Left"], ValueError);

  auto replacement = std::make_shared<Hand>(Side::RIGHT, PointMap{{"wrist", {0.1, 0.2, 0.3}}});
  auto left_before = hands.left();
  hands.set(Side::RIGHT, replacement);
  EXPECT_EQ(hands.right().get(), replacement.get());
  EXPECT_EQ(hands.left().get(), left_before.get());
}

TEST(Hands, TruthAndDominance) {
  struct Case {
    bool left_points, right_points;
    std::optional<Side> dominant;
    bool truth;
    const char* dominant_hand;
    const char* non_dominant_hand;
  };
  // With no side set, the filled hands decide: one filled hand takes both roles, two make the
  // right dominant, none makes the left dominant. The last row sets LEFT, which holds even though
  // that hand is empty.
  const Case cases[] = {
      {false, false, std::nullopt, false, "left", "right"},
      {true, false, std::nullopt, true, "left", "left"},
      {false, true, std::nullopt, true, "right", "right"},
      {true, true, std::nullopt, true, "right", "left"},
      {false, true, Side::LEFT, true, "left", "right"},
  };
  for (const auto& c : cases) {
    Json data = Json::object();
    if (c.left_points) data["left"] = parse_json(R"({"wrist": [0, 0, 0]})");
    if (c.right_points) data["right"] = parse_json(R"({"wrist": [1, 1, 1]})");
    Hands hands = Hands::from_dict(data);
    hands.set_dominant(c.dominant);
    EXPECT_EQ(static_cast<bool>(hands), c.truth);
    EXPECT_EQ(hands.dominant().get(), hands[c.dominant_hand].get());
    EXPECT_EQ(hands.non_dominant().get(), hands[c.non_dominant_hand].get());
  }
  // A null side reads as an empty hand that still knows its side, not as a null pointer.
  Hands from_none = Hands::from_dict(parse_json(R"({"left": null})"));
  EXPECT_TRUE(from_none.left()->empty());
  EXPECT_EQ(from_none.left()->side, Side::LEFT);
}

}  // namespace
}  // namespace corvane
