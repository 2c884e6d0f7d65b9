/*
 * Checks the Person record, its merging and its building from JSON, then the static Module helpers
 * that turn detector output into named points. Parts are held by shared pointers, and comparing
 * those pointers tells a shared part from a fresh one. Much depends on whether a part is filled,
 * present but empty, or removed. In a merge an empty part leaves the target's own alone, while a
 * removed part of the other person throws.
 */
#include "lib/modules/person.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/modules/module.h"

namespace corvane {
namespace {

BodyPtr body_with(const char* name) { return std::make_shared<Body>(PointMap{{name, {1, 2, 3}}}); }

TEST(Person, DefaultsAreFreshAndEmpty) {
  Person a, b;
  EXPECT_FALSE(a.id().has_value());
  EXPECT_TRUE(a.body()->empty());
  EXPECT_TRUE(a.head()->empty());
  EXPECT_FALSE(static_cast<bool>(*a.hands()));
  EXPECT_EQ(a.speech(), "");
  EXPECT_FALSE(a.mask().has_value());
  // Different pointers show that default parts are not shared; otherwise filling one person's body
  // would fill another's.
  EXPECT_NE(a.body().get(), b.body().get());
  EXPECT_NE(a.hands().get(), b.hands().get());
  EXPECT_NE(a.head().get(), b.head().get());
}

TEST(Person, RemovedPartThrowsMissingMemberUntilSetAgain) {
  // Goes through the fields by number, so Field must count from 0 without gaps. A new field also
  // needs a case in the switch, or read() would do nothing and the check for a throw would fail.
  for (int f = 0; f < Person::FIELD_COUNT; ++f) {
    Person p;
    auto field = static_cast<Person::Field>(f);
    p.remove(field);
    auto read = [&] {
      switch (field) {
        case Person::Field::id: (void)p.id(); break;
        case Person::Field::body: (void)p.body(); break;
        case Person::Field::hands: (void)p.hands(); break;
        case Person::Field::head: (void)p.head(); break;
        case Person::Field::speech: (void)p.speech(); break;
        case Person::Field::mask: (void)p.mask(); break;
      }
    };
    EXPECT_THROW(read(), MissingMemberError) << Person::field_name(field);
    // The other parts read as their defaults.
    if (field != Person::Field::hands) {
      EXPECT_FALSE(static_cast<bool>(*p.hands()));
    }
    if (field != Person::Field::speech) {
      EXPECT_EQ(p.speech(), "");
    }
  }
  Person p;
  p.remove("speech");
  // Setting even an empty text brings the part back, so reading it no longer throws.
  p.set_speech("");
  EXPECT_EQ(p.speech(), "");
  EXPECT_THROW(p.remove("eyes"), ValueError);
}

TEST(Person, EqualityByIdOnly) {
  Person a, b, c;
  a.set_id(3).set_body(body_with("nose"));
  b.set_id(3);
  c.set_id(4);
  EXPECT_TRUE(a == b);
  // Equal persons must hash alike, or a hash container could hold both.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(Person() == Person());
}

TEST(Person, MergeTakesOnlyFilledParts) {
  {
    Person a, b;
    a.set_body(body_with("nose"));
    b.set_speech("hello");
    auto kept = a.body();
    a.merge(b);
    EXPECT_EQ(a.body().get(), kept.get());
    EXPECT_EQ(a.speech(), "hello");
  }
  {
    Person a, b;
    a.set_body(body_with("nose"));
    b.set_body(body_with("left_wrist"));
    a.merge(b);
    // When both bodies hold points, b's replaces a's whole: the points are not joined, and the two
    // persons then share one object.
    EXPECT_EQ(a.body().get(), b.body().get());
  }
  struct IdCase {
    std::optional<long long> a, b, expected;
  };
  // An id of 0 counts as unfilled, just as an absent one does, so 5 stays in the first and last
  // case.
  for (const auto& c : {IdCase{5, 0, 5}, IdCase{5, 7, 7}, IdCase{5, std::nullopt, 5}}) {
    Person a, b;
    a.set_id(c.a);
    b.set_id(c.b);
    a.merge(b);
    EXPECT_EQ(a.id(), c.expected);
  }
  {
    Person a, b, c;
    a.set_mask(cv::Mat::zeros(2, 2, CV_32F));
    b.set_mask(cv::Mat::ones(3, 3, CV_32F));
    a.merge(b);
    EXPECT_EQ(a.mask()->rows, 3);
    a.merge(c);  // no mask: a keeps its own
    EXPECT_EQ(a.mask()->rows, 3);
  }
  {
    // Only B's right hand holds points: A takes B's whole pair.
    Person a, b;
    b.set_hands(std::make_shared<Hands>(Hands::from_dict(parse_json(R"({"right": {"wrist": [0, 0, 0]}})"))));
    // A removed part of the target does not hinder the merge, which fills it again.
    a.remove(Person::Field::hands);
    a.merge(b);
    EXPECT_EQ(a.hands().get(), b.hands().get());
    EXPECT_TRUE(a.hands()->left()->empty());
  }
  {
    // A removed part of the other person stops the merge at that field.
    Person a, b;
    b.set_id(9).set_speech("x");
    b.remove(Person::Field::head);
    // The id was taken over before the missing head threw and the speech was not, so a failed
    // merge leaves the target partly changed.
    EXPECT_THROW(a.merge(b), MissingMemberError);
    EXPECT_EQ(a.id(), 9);
    EXPECT_EQ(a.speech(), "");
  }
}

TEST(Person, FromDict) {
  Person empty = Person::from_dict();
  EXPECT_TRUE(empty.body()->empty());
  // Where both arguments name a part, the second wins.
  EXPECT_EQ(Person::from_dict(parse_json(R"({"speech": "a"})"), parse_json(R"({"speech": "b"})")).speech(), "b");

  Person p = Person::from_dict(parse_json(R"({"body": {"nose": [1, 2, 3], "left_eye": [4, 5, 6]}, "id": 2})"));
  EXPECT_EQ(p.body()->names(), (std::vector<std::string>{"nose", "left_eye"}));
  EXPECT_EQ(p.id(), 2);
  // An explicit null gives a null pointer, while a body left out gives an empty one.
  EXPECT_EQ(Person::from_dict(parse_json(R"({"body": null})")).body(), nullptr);

  Person h = Person::from_dict(nullptr, parse_json(R"({"hands": {"right": {"wrist": [0.1, 0.2, 0.3]}}})"));
  EXPECT_TRUE(h.hands()->left()->empty());
  EXPECT_EQ(h.hands()->left()->side, Side::LEFT);
  EXPECT_EQ(h.hands()->right()->side, Side::RIGHT);
  EXPECT_EQ(h.hands()->right()->size(), 1u);

  EXPECT_THROW(Person::from_dict(parse_json(R"({"eyes": 1})")), TypeError);
}

TEST(Person, TextFormShowsIdSpeechBodyHands) {
  std::string text = Person().str();
  // rfind() from position 0 tests for a prefix, which leaves the text of the hands open.
  EXPECT_EQ(text.rfind("Person(id=None, speech=, body=Body({}), hands=Hands(", 0), 0u) << text;
  EXPECT_EQ(text.find("Head"), std::string::npos);
}

struct DetectorPoint {
  float x, y, z, visibility;
};

TEST(ModuleConversions, MirrorFilterAndScale) {
  // x becomes 1 - x, so 0.25 turns into 0.75, while y and z pass through. z is compared as a
  // widened float, because -0.1f and the double -0.1 are different numbers.
  EXPECT_EQ(Module::get_mirrored_landmark(DetectorPoint{0.25f, 0.5f, -0.1f, 0}), Point(0.75, 0.5, double(-0.1f)));
  // Positions outside the view are not clamped: 1 - 1.2 = -0.2.
  EXPECT_NEAR(Module::get_mirrored_landmark(DetectorPoint{1.2f, 0, 0, 0})[0], -0.2, 1e-6);

  // The visibilities lie at 0.7, just above it and far below it. With a limit of 0.7 just point 1
  // remains, so a value at the limit is dropped. The result follows the order of the map, hence
  // "c" first.
  std::vector<DetectorPoint> points = {{0.1f, 0.1f, 0, 0.7f}, {0.2f, 0.2f, 0, 0.7000001f}, {0.3f, 0.3f, 0, 0.1f}};
  LabelMap map = {{2, "c"}, {0, "a"}, {1, "b"}};
  PointMap all = Module::process_landmarks(points, map);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, "c");
  PointMap visible = Module::process_landmarks(points, map, 0.7);
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].first, "b");
  EXPECT_TRUE(Module::process_landmarks(points, LabelMap{}).empty());
  EXPECT_THROW(Module::process_landmarks(points, LabelMap{{3, "d"}}), IndexError);

  PointMap scaled = {{"p", {0.5, 0.25, -0.1}}};
  // Changes the points in place. The height comes first in the call, yet x is scaled by the width:
  // 0.5 * 640 = 320 and 0.25 * 480 = 120.
  Module::scale_to_view(scaled, 480, 640);
  EXPECT_EQ(scaled[0].second, Point(320, 120, -0.1));
}

}  // namespace
}  // namespace corvane
