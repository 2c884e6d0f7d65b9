// The landmark modules on scripted solutions: conversions, sides, filters,
// masks and the empty cases.
#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/modules/modules.h"
#include "lib/vision/scripted.h"

namespace corvane {
namespace {

using vision::NormalizedLandmark;
using vision::NormalizedLandmarkList;

// 480 rows by 640 columns; body points are scaled by this size. The pixels can be black because
// the results are scripted.
const cv::Mat FRAME(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));

// `n` points; point i at (x0 + i/1000, y0, z0) with visibility `vis`.
NormalizedLandmarkList points(int n, float x0, float y0 = 0.5f, float z0 = -0.1f, float vis = 0.9f) {
  NormalizedLandmarkList out(n);
  // The step of 1/1000 makes x tell which point was picked: with x0 at 0, mesh point 468 lies at
  // 0.468.
  for (int i = 0; i < n; ++i) out[i] = {x0 + i / 1000.f, y0, z0, vis, 0.9f};
  return out;
}

vision::HandsResult hands_result(std::vector<std::pair<const char*, float>> hands) {
  vision::HandsResult r;
  for (auto [label, x0] : hands) {
    // The two lists run in parallel: entry i of one belongs to entry i of the other. The first
    // handedness value is 0 for both labels, so only the label can tell the side.
    r.multi_hand_landmarks.push_back(points(21, x0));
    r.multi_handedness.push_back({{0, 0.9f, label}});
  }
  return r;
}

template <class Solution>
std::pair<Solution*, std::unique_ptr<Solution>> scripted() {
  auto owned = std::make_unique<Solution>();
  // The module takes over the unique_ptr, so the raw pointer has to be fetched before the move.
  // Tests use it to push results and to ask closed(), and it is valid only while the solution's
  // owner still holds it.
  Solution* raw = owned.get();
  return {raw, std::move(owned)};
}

// The picture is treated as mirrored: the detector's Right hand is stored as the left hand, and x
// becomes 1 - x.
TEST(HandsModule, SidesAndMirroring) {
  struct Case {
    std::vector<std::pair<const char*, float>> hands;
    int people;
    std::optional<float> left_x, right_x;  // detector x of the hand stored on each side
  };
  const Case cases[] = {
      {{}, 0, {}, {}},
      {{{"Right", 0.25f}}, 1, 0.25f, {}},
      {{{"Left", 0.25f}}, 1, {}, 0.25f},
      {{{"Left", 0.1f}, {"Right", 0.6f}}, 1, 0.6f, 0.1f},
      {{{"Right", 0.1f}, {"Right", 0.6f}}, 1, 0.6f, {}},  // the later hand of one label wins
  };
  for (const auto& c : cases) {
    auto [solution, owned] = scripted<vision::ScriptedHands>();
    solution->push(hands_result(c.hands));
    HandsModule module(std::move(owned));
    auto people = module.process(FRAME);
    // Fatal, since people[0] is read next. No hands give no person at all, not one person with
    // empty hands.
    ASSERT_EQ(people.size(), static_cast<size_t>(c.people));
    if (people.empty()) continue;
    const Hands& hands = *people[0]->hands();
    EXPECT_FALSE(people[0]->id().has_value());
    // The body is there but empty, so this person's body can be dereferenced without a null check.
    EXPECT_TRUE(people[0]->body()->empty());
    for (auto [hand, x] : {std::pair{hands.left(), c.left_x}, std::pair{hands.right(), c.right_x}}) {
      if (!x) {
        EXPECT_TRUE(hand->empty());
        continue;
      }
      ASSERT_EQ(hand->size(), 21u);
      EXPECT_EQ(hand->names().front(), "wrist");
      EXPECT_EQ(hand->names()[2], "thumb_base");
      EXPECT_EQ(hand->names().back(), "pinky_tip");
      // mirrored x, y and z passed through
      EXPECT_DOUBLE_EQ((*hand)["wrist"][0], 1.0 - double(*x));
      EXPECT_DOUBLE_EQ((*hand)["wrist"][1], 0.5);
      // The expected value widens the float: -0.1f and the double -0.1 differ by about 1.5e-9, far
      // more than the few units in the last place that EXPECT_DOUBLE_EQ allows.
      EXPECT_DOUBLE_EQ((*hand)["wrist"][2], double(-0.1f));
    }
  }
}

TEST(HandsModule, GivenLandmarks) {
  EXPECT_TRUE(HandsModule::convert({}).empty());
  auto one = HandsModule::convert({{{"right", points(21, 0.2f)}, {"left", std::nullopt}}});
  ASSERT_EQ(one.size(), 1u);
  // The swap applies to supplied labels too: "right" fills the left hand, and the absent "left"
  // entry leaves the right hand empty.
  EXPECT_EQ(one[0]->hands()->left()->size(), 21u);
  EXPECT_TRUE(one[0]->hands()->right()->empty());
  // Supplied labels are compared as given: "Right" is not "right".
  auto upper = HandsModule::convert({{{"Right", points(21, 0.2f)}}});
  // Having failed to match "right", the label is treated like "left" and its points go to the
  // right hand.
  EXPECT_EQ(upper[0]->hands()->right()->size(), 21u);
  // Absent and empty lists give empty hands, still one person.
  auto none = HandsModule::convert({{{"right", std::nullopt}, {"left", NormalizedLandmarkList{}}}});
  ASSERT_EQ(none.size(), 1u);
  // Hands converts to false when neither side has points, which lets a caller tell this person
  // from one with a hand.
  EXPECT_FALSE(static_cast<bool>(*none[0]->hands()));
  // A point x beyond the edge is not clamped; low visibility drops nothing.
  auto edge = HandsModule::convert({{{"left", points(21, 1.2f, 0.5f, 0.0f, 0.0f)}}});
  // 1 - 1.2 is -0.2; the tolerance covers the rounding of 1.2f.
  EXPECT_NEAR((*edge[0]->hands()->right())["wrist"][0], -0.2, 1e-6);
  EXPECT_EQ(label_index(HAND_LABEL_MAP, "thumb_lowerj"), 1);
  EXPECT_EQ(label_name(HAND_LABEL_MAP, 20), "pinky_tip");
}

TEST(BodyModule, PixelsVisibilityAndMask) {
  auto [solution, owned] = scripted<vision::ScriptedPose>();
  NormalizedLandmarkList body = points(33, 0.25f);
  body[0] = {0.25f, 0.5f, -0.3f, 0.9f, 0.9f};
  body[15] = {0.1f, 0.2f, 0.0f, 0.71f, 0.9f};  // left_wrist, just visible
  body[16] = {0.1f, 0.2f, 0.0f, 0.7f, 0.9f};   // right_wrist, not visible enough
  vision::PoseResult with_mask;
  with_mask.pose_landmarks = body;
  with_mask.segmentation_mask = cv::Mat(480, 640, CV_32F, cv::Scalar(0.5));
  // The results are answered in the order of the pushes, one for each process call below: a person
  // with a mask, nobody, and a person whose points are all hidden.
  solution->push(with_mask);
  solution->push(vision::PoseResult{});  // nobody
  vision::PoseResult all_hidden;
  all_hidden.pose_landmarks = points(33, 0.5f, 0.5f, 0.f, 0.5f);
  solution->push(all_hidden);

  BodyModule module(std::move(owned));
  auto people = module.process(FRAME);
  ASSERT_EQ(people.size(), 1u);
  const Body& b = *people[0]->body();
  EXPECT_NEAR(b["nose"][0], 480.0, 1e-4);  // (1 - 0.25) * 640
  EXPECT_NEAR(b["nose"][1], 240.0, 1e-4);  // 0.5 * 480
  EXPECT_NEAR(b["nose"][2], -0.3, 1e-6);   // depth not scaled
  EXPECT_TRUE(b.contains("left_wrist"));
  EXPECT_NEAR(b["left_wrist"][0], 0.9 * 640, 1e-3);  // the detector's left, no swap
  EXPECT_FALSE(b.contains("right_wrist"));
  // A hidden point is left out of the body altogether, not stored with a mark: 33 - 1 = 32.
  EXPECT_EQ(b.size(), 32u);
  EXPECT_EQ(b.frame_size(), cv::Size(640, 480)) << "kept for measures on the 0..1 scale";
  ASSERT_TRUE(people[0]->mask().has_value());
  EXPECT_EQ(people[0]->mask()->size(), cv::Size(640, 480));
  EXPECT_TRUE(people[0]->hands() && !*people[0]->hands());

  EXPECT_TRUE(module.process(FRAME).empty());

  auto hidden = module.process(FRAME);
  // Landmarks were found, but a visibility of 0.5 drops each of them: that is still one person,
  // with an empty body. The result without landmarks before it gave no person.
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_TRUE(hidden[0]->body()->empty());
  EXPECT_FALSE(hidden[0]->mask().has_value());  // segmentation off

  // The conversion alone takes the mask it is given, or none.
  cv::Mat given(480, 640, CV_32F, cv::Scalar(1));
  EXPECT_EQ(BodyModule::convert(FRAME, body, given)[0]->mask()->at<float>(0, 0), 1.f);
  EXPECT_FALSE(BodyModule::convert(FRAME, body, std::nullopt)[0]->mask().has_value());
  EXPECT_THROW(BodyModule::convert(cv::Mat(480, 640, CV_8UC1), body, std::nullopt), ValueError);
  // The body labels run up to index 32, so a list of 20 points is too short and is refused instead
  // of giving a partial body.
  EXPECT_THROW(BodyModule::convert(FRAME, points(20, 0.f), std::nullopt), IndexError);
  EXPECT_EQ(label_index(BODY_LABEL_MAP, "right_foot_index"), 32);

  module.close();
  // Closing must not destroy the solution, since the raw pointer is still read here.
  EXPECT_TRUE(solution->closed());
}

TEST(HeadModule, FortyThreeMirroredPoints) {
  auto [solution, owned] = scripted<vision::ScriptedFaceMesh>();
  // Visibility is 0 throughout, so this also shows that head points are not filtered by it as body
  // points are.
  NormalizedLandmarkList mesh = points(478, 0.0f, 0.4f, 0.02f, 0.0f);
  mesh[4] = {0.3f, 0.45f, -0.05f, 0.f, 0.f};  // the nose tip
  vision::FaceMeshResult one;
  one.multi_face_landmarks = {mesh};
  solution->push(one);
  solution->push(vision::FaceMeshResult{});

  HeadModule module(std::move(owned));
  auto people = module.process(FRAME);
  ASSERT_EQ(people.size(), 1u);
  const Head& head = *people[0]->head();
  ASSERT_EQ(head.size(), 43u);
  std::vector<std::string> expected;
  for (const auto& [index, name] : HEAD_LABEL_MAP) expected.push_back(name);
  EXPECT_EQ(head.names(), expected);
  EXPECT_NEAR(head["nose-tip"][0], 0.7, 1e-6);
  EXPECT_NEAR(head["nose-tip"][1], 0.45, 1e-6);
  EXPECT_NEAR(head["nose-tip"][2], -0.05, 1e-6);
  EXPECT_NEAR(head["right-iris"][0], 1.0 - 0.468, 1e-6);  // mesh point 468
  EXPECT_FALSE(people[0]->id().has_value());
  EXPECT_TRUE(module.process(FRAME).empty());

  auto two = HeadModule::convert({mesh, std::nullopt, points(478, 0.5f)});
  // The absent face in the middle is skipped and leaves no gap, so two[1] is the third entry. Its
  // nose tip is mesh point 4: 1 - (0.5 + 0.004) = 0.496.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR((*two[1]->head())["nose-tip"][0], 0.496, 1e-6);
  EXPECT_TRUE(HeadModule::convert({}).empty());
  // A mesh without the iris points cannot fill a head.
  EXPECT_THROW(HeadModule::convert({points(468, 0.f)}), IndexError);
}

TEST(HolisticModule, OnePersonWithTheFoundParts) {
  auto [solution, owned] = scripted<vision::ScriptedHolistic>();
  solution->push(vision::HolisticResult{});
  vision::HolisticResult right_only;
  right_only.right_hand_landmarks = points(21, 0.3f);
  solution->push(right_only);
  vision::HolisticResult all;
  all.pose_landmarks = points(33, 0.5f, 0.5f, 0.f, 0.7f);
  // One point is lifted above the visibility limit, so the body keeps exactly one name out of 33.
  all.pose_landmarks->at(0).visibility = 0.8f;
  all.left_hand_landmarks = points(21, 0.1f);
  all.face_landmarks = points(478, 0.2f);
  all.segmentation_mask = cv::Mat(480, 640, CV_32F, cv::Scalar(0.25));
  solution->push(all);

  HolisticModule module(std::move(owned));
  auto nobody = module.process(FRAME);
  // Unlike in the three modules above, an empty result still gives one person. Its parts are null
  // pointers, not empty objects, so callers must test them before use.
  ASSERT_EQ(nobody.size(), 1u);
  EXPECT_EQ(nobody[0]->body(), nullptr);
  EXPECT_EQ(nobody[0]->hands(), nullptr);
  EXPECT_EQ(nobody[0]->head(), nullptr);
  EXPECT_FALSE(nobody[0]->mask().has_value());
  EXPECT_FALSE(nobody[0]->id().has_value());

  auto right = module.process(FRAME);
  ASSERT_NE(right[0]->hands(), nullptr);
  EXPECT_EQ(right[0]->hands()->right()->size(), 21u);
  // x is mirrored, 1 - 0.3 = 0.7, but the sides are not swapped as in HandsModule: the right hand
  // stays right.
  EXPECT_NEAR((*right[0]->hands()->right())["wrist"][0], 0.7, 1e-6);
  // Once one hand is found the Hands object exists, and the missing side is empty instead of null.
  EXPECT_TRUE(right[0]->hands()->left()->empty());
  EXPECT_EQ(right[0]->body(), nullptr);

  auto full = module.process(FRAME);
  const Person& p = *full[0];
  ASSERT_NE(p.body(), nullptr);
  EXPECT_EQ(p.body()->names(), std::vector<std::string>{"nose"});  // the others are at 0.7
  // (1 - 0.5) * 640: the body is in pixels here too, while the hands stay on the 0..1 scale.
  EXPECT_NEAR((*p.body())["nose"][0], 320.0, 1e-3);
  EXPECT_EQ(p.hands()->left()->size(), 21u);
  EXPECT_TRUE(p.hands()->right()->empty());
  EXPECT_EQ(p.head()->size(), 43u);
  ASSERT_TRUE(p.mask().has_value());
  EXPECT_EQ(p.mask()->at<float>(0, 0), 0.25f);

  module.close();
  EXPECT_TRUE(solution->closed());
}

// What each module asks of its detector: a wrong confidence, count or model
// changes what users see (hands lost, a face without irises) with no error.
TEST(LandmarkModules, DetectorOptions) {
  const auto hands = HandsModule::detector_options();
  const auto head = HeadModule::detector_options();
  // The argument switches segmentation; the masked variants are compared only for that switch.
  const auto body = BodyModule::detector_options(false);
  const auto body_masked = BodyModule::detector_options(true);
  const auto holistic = HolisticModule::detector_options(false);
  const auto holistic_masked = HolisticModule::detector_options(true);
  // A switch as 1 or 0 (a bool would narrow in the table's braces).
  const auto flag = [](bool on) { return on ? 1.0 : 0.0; };
  struct Case {
    const char* module;
    const char* option;
    double actual, expected;
  };
  const Case cases[] = {
      {"hands", "static_image_mode", flag(hands.static_image_mode), 0},
      {"hands", "min_detection_confidence", hands.min_detection_confidence, 0.6},
      {"hands", "min_tracking_confidence", hands.min_tracking_confidence, 0.6},
      {"hands", "max_num_hands", static_cast<double>(hands.max_num_hands), 2},
      {"hands", "model_complexity", static_cast<double>(hands.model_complexity), 1},

      {"head", "static_image_mode", flag(head.static_image_mode), 0},
      {"head", "min_detection_confidence", head.min_detection_confidence, 0.5},
      {"head", "min_tracking_confidence", head.min_tracking_confidence, 0.5},
      {"head", "max_num_faces", static_cast<double>(head.max_num_faces), 1},
      {"head", "refine_landmarks", flag(head.refine_landmarks), 1},

      {"body", "static_image_mode", flag(body.static_image_mode), 0},
      {"body", "min_detection_confidence", body.min_detection_confidence, 0.6},
      {"body", "min_tracking_confidence", body.min_tracking_confidence, 0.6},
      {"body", "model_complexity", static_cast<double>(body.model_complexity), 1},
      {"body", "smooth_landmarks", flag(body.smooth_landmarks), 1},
      {"body", "smooth_segmentation", flag(body.smooth_segmentation), 1},
      {"body", "enable_segmentation", flag(body.enable_segmentation), 0},
      {"body masked", "enable_segmentation", flag(body_masked.enable_segmentation), 1},

      {"holistic", "static_image_mode", flag(holistic.static_image_mode), 0},
      {"holistic", "min_detection_confidence", holistic.min_detection_confidence, 0.5},
      {"holistic", "min_tracking_confidence", holistic.min_tracking_confidence, 0.5},
      {"holistic", "model_complexity", static_cast<double>(holistic.model_complexity), 0},
      {"holistic", "smooth_landmarks", flag(holistic.smooth_landmarks), 1},
      {"holistic", "smooth_segmentation", flag(holistic.smooth_segmentation), 1},
      {"holistic", "refine_face_landmarks", flag(holistic.refine_face_landmarks), 1},
      {"holistic", "enable_segmentation", flag(holistic.enable_segmentation), 0},
      {"holistic masked", "enable_segmentation", flag(holistic_masked.enable_segmentation), 1},
  };
  for (const auto& c : cases) {
    // The tolerance leaves room for a confidence held as float, where 0.6f is about 2.4e-8 off
    // 0.6. Switches and counts are whole numbers, so a wrong one misses by at least 1.
    EXPECT_NEAR(c.actual, c.expected, 1e-6) << c.module << " " << c.option;
  }
}

}  // namespace
}  // namespace corvane
