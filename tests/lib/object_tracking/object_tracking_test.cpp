/*
 * Checks person tracking and the masking of other detections, from single calculations up to whole
 * runs on generated network files. Most tests replace the network, camera and window with scripted
 * doubles, so that exact pixels can be compared. Tracking and drawing need a colour model and a
 * window first: those tests pass them to set_target, while the selection tests obtain them through
 * clustering() from queued keys and mouse events. Candidate rows then go through parsing, a check
 * against the tracked window and drawing, which changes the frame in place. The file tests at the
 * end of that chain cover loading and the messages for damaged input.
 */
#include "lib/object_tracking/object_tracking.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"
#include "lib/platform/fake_window.h"
#include "support/scripted_capture.h"
#include "support/temp_dir.h"
#include "support/tracking_scene.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::FakeWindowBackend;

// Hands out the arrays a test built, whatever the picture.
struct ScriptedNetwork : DetectionNetwork {
  explicit ScriptedNetwork(int classes) : classes(classes) {}
  // The input is ignored, so the detections depend on nothing but what the test stored. With no
  // outputs set, a detection step finds nothing.
  std::vector<cv::Mat> forward(const cv::Mat&) override { return outputs; }
  int class_count() const override { return classes; }
  std::vector<cv::Mat> outputs;
  int classes;
};

// One output array of candidate rows (box fractions, a value not read, scores).
cv::Mat output(const std::vector<std::vector<float>>& rows) {
  // The first row sets the width, so there must be at least one row and the others must be as
  // long. CV_32F matters because parse_candidates refuses other element types.
  cv::Mat out(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), CV_32F);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) out.at<float>(static_cast<int>(r), static_cast<int>(c)) = rows[r][c];
  }
  return out;
}

// A row of a 256 x 256 frame for the box (x, y, w, h) in pixels (even sizes,
// so the centre is whole), scoring `confidence` for `class_id` of three.
std::vector<float> box_row(cv::Rect box, int class_id, float confidence) {
  // The centre and the size are fractions of 256. The box (40, 70, 120, 40) has its centre at
  // (100, 90) and becomes 100/256, 90/256, 120/256, 40/256, which floats hold exactly, so parsing
  // gives back the same pixels.
  std::vector<float> row = {(box.x + box.width / 2) / 256.0f, (box.y + box.height / 2) / 256.0f, box.width / 256.0f,
                            box.height / 256.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  // The scores start at index 5, after the four box values and the unread one; class_id must be 0
  // to 2 to stay inside the eight values.
  row[static_cast<size_t>(5 + class_id)] = confidence;
  return row;
}

// Builds an ObjectTracking on test doubles, with a fixed seed so that its random colours repeat.
// The capture and window members have default initialisers, which run before the constructor body
// and are therefore ready when it passes them on.
struct Tracker {
  explicit Tracker(std::vector<std::string> classes = TINY_CLASSES, int net_classes = 3, uint64_t seed = 7) {
    auto scripted = std::make_unique<ScriptedNetwork>(net_classes);
    // Has to be read before the move below, which leaves `scripted` empty and gives the network to
    // the tracker.
    net = scripted.get();
    tracker = std::make_unique<ObjectTracking>(std::move(scripted), std::move(classes), capture, window, seed);
  }
  ObjectTracking* operator->() { return tracker.get(); }

  std::shared_ptr<ScriptedCaptureSource> capture = std::make_shared<ScriptedCaptureSource>();
  std::shared_ptr<FakeWindowBackend> window = std::make_shared<FakeWindowBackend>();
  ScriptedNetwork* net;
  std::unique_ptr<ObjectTracking> tracker;
};

// A model that weights each of the 180 hues the same, for tests that need a target but do not
// depend on its colour.
cv::Mat any_model() { return cv::Mat(180, 1, CV_32F, cv::Scalar(255)); }

// Pixels of exactly `colour`.
cv::Mat pixels_of(const cv::Mat& frame, const cv::Scalar& colour) {
  // The same colour serves as lower and upper bound, so a pixel that is off by one in a single
  // channel does not match.
  cv::Mat mask;
  cv::inRange(frame, colour, colour, mask);
  return mask;
}

// ---------------------------------------------------------------- pure steps

TEST(ObjectTrackingSteps, HueModel) {
  auto patch = [](const cv::Scalar& colour) { return cv::Mat(20, 20, CV_8UC3, colour); };
  cv::Mat two_hues = patch(cv::Scalar(255, 0, 0));                 // blue, hue 120
  // The green covers 5 of 20 rows, that is 100 pixels against 300 blue ones. With the larger bin
  // scaled to 255, green becomes 100 / 300 * 255 = 85.
  two_hues(cv::Rect(0, 0, 20, 5)).setTo(cv::Scalar(0, 200, 0));    // a quarter green, hue 60
  // The instruction is drawn on the picture the user selects from, so its white text can end up in
  // the region. White has no saturation, and its smoothed edges on red keep hue 0, so the model
  // must come out as if the text were not there.
  cv::Mat red_text = cv::Mat(60, 640, CV_8UC3, cv::Scalar(0, 0, 200));
  cv::putText(red_text, ObjectTracking::INSTRUCTION, {10, 30}, cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(255, 255, 255),
              2, cv::LINE_AA);
  cv::Mat dark_text = cv::Mat(60, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::putText(dark_text, ObjectTracking::INSTRUCTION, {10, 30}, cv::FONT_HERSHEY_SIMPLEX, 0.7,
              cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
  struct Case {
    const char* name;
    cv::Mat region;
    std::map<int, float> bins;  // every other bin is 0
  };
  // The filter limits apply to OpenCV's HSV values. For example (200, 200, 230) has a saturation
  // of 30 / 230 * 255, about 33, which is below 60, and (0, 0, 25) has a value of 25, below 32.
  const std::vector<Case> cases = {
      {"a coloured patch", patch(cv::Scalar(0, 200, 0)), {{60, 255.0f}}},
      {"two hues, scaled so the larger is 255", two_hues, {{120, 255.0f}, {60, 85.0f}}},
      {"grey", patch(cv::Scalar(128, 128, 128)), {}},
      {"too dark (value below 32)", patch(cv::Scalar(0, 0, 25)), {}},
      {"washed out (saturation below 60)", patch(cv::Scalar(200, 200, 230)), {}},
      {"white text on red: only the red counts", red_text, {{0, 255.0f}}},
      {"white text on black: nothing counts", dark_text, {}},
  };
  for (const Case& c : cases) {
    cv::Mat model = hue_model(c.region);
    // cv::Size is width by height, so this is one column of 180 rows, one for each hue OpenCV uses
    // for 8-bit pictures.
    ASSERT_EQ(model.size(), cv::Size(1, 180)) << c.name;
    ASSERT_EQ(model.type(), CV_32F) << c.name;
    for (int bin = 0; bin < 180; ++bin) {
      float expected = c.bins.count(bin) ? c.bins.at(bin) : 0.0f;
      EXPECT_NEAR(model.at<float>(bin), expected, 1e-3) << c.name << ", bin " << bin;
    }
  }
}

TEST(ObjectTrackingSteps, ParsingCandidates) {
  // Width and height differ, so mixing up the axes would show. In the first case the centre is
  // (64, 32) and the size 32 x 16, which puts the corner at (64 - 16, 32 - 8) = (48, 24).
  const cv::Size frame(128, 64);
  struct Expected {
    cv::Rect box;
    float confidence;
    int class_id;
  };
  struct Case {
    const char* name;
    std::vector<cv::Mat> outputs;
    std::vector<Expected> expected;
  };
  // Truncation toward zero matters for negative corners: a centre of 10 minus half of 41 is -10.5
  // and must give -10, where rounding down would give -11. In the third case y is 0 - 9.6, so -9.
  // The fifth value of a row is 0.9 in the first case and does not affect the result, since the
  // row scoring exactly 0.5 is still dropped.
  const std::vector<Case> cases = {
      {"exactly 0.5 is out, 0.5001 is in",
       {output({{0.5f, 0.5f, 0.25f, 0.25f, 0.9f, 0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.25f, 0.25f, 0.9f, 0.5001f, 0.0f, 0.0f}})},
       {{{48, 24, 32, 16}, 0.5001f, 0}}},
      {"a centre of 10 and a width of 41 give x = -10",
       {output({{10 / 128.0f, 0.5f, 41 / 128.0f, 0.5f, 0.0f, 0.0f, 0.9f, 0.0f}})},
       {{{-10, 16, 41, 32}, 0.9f, 1}}},
      {"pixels are truncated toward zero",
       {output({{0.3f, 0.0f, 0.1f, 0.3f, 0.0f, 0.0f, 0.0f, 0.8f}})},  // 38.4, 0, 12.8, 19.2
       {{{32, -9, 12, 19}, 0.8f, 2}}},
      {"ties go to the lowest class",
       {output({{0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.7f, 0.7f, 0.2f}, {0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.2f, 0.7f, 0.7f}})},
       {{{48, 24, 32, 16}, 0.7f, 0}, {{48, 24, 32, 16}, 0.7f, 1}}},
      {"several outputs are read in order, each row by row",
       {output({{0.25f, 0.25f, 0.125f, 0.125f, 0.0f, 0.0f, 0.0f, 0.6f}}),
        output({{0.75f, 0.75f, 0.125f, 0.125f, 0.0f, 0.9f, 0.1f, 0.0f},
                {0.5f, 0.5f, 0.125f, 0.125f, 0.0f, 0.4f, 0.3f, 0.2f},
                {0.5f, 0.25f, 0.125f, 0.125f, 0.0f, 0.1f, 0.95f, 0.0f}})},
       {{{24, 12, 16, 8}, 0.6f, 2}, {{88, 44, 16, 8}, 0.9f, 0}, {{56, 12, 16, 8}, 0.95f, 1}}},
      {"a box the network could not compute is skipped",
       {output({{std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f, 0.25f, 0.0f, 0.9f, 0.0f, 0.0f},
                {0.5f, 0.5f, std::numeric_limits<float>::infinity(), 0.25f, 0.0f, 0.9f, 0.0f, 0.0f}})},
       {}},
  };
  for (const Case& c : cases) {
    Candidates got = parse_candidates(c.outputs, frame);
    // The three lists run in parallel, with index i describing one candidate in each. The sizes
    // are asserted first because the loop below would otherwise index past the end.
    ASSERT_EQ(got.boxes.size(), c.expected.size()) << c.name;
    ASSERT_EQ(got.confidences.size(), c.expected.size()) << c.name;
    ASSERT_EQ(got.class_ids.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(got.boxes[i], c.expected[i].box) << c.name << ", candidate " << i;
      EXPECT_EQ(got.confidences[i], c.expected[i].confidence) << c.name << ", candidate " << i;
      EXPECT_EQ(got.class_ids[i], c.expected[i].class_id) << c.name << ", candidate " << i;
    }
  }
  // Five columns leave no room for a class score, and 64-bit values would be misread as floats, so
  // both are refused rather than parsed.
  EXPECT_THROW(parse_candidates({cv::Mat(3, 5, CV_32F, cv::Scalar(0.9))}, frame), ValueError) << "no class score";
  EXPECT_THROW(parse_candidates({cv::Mat(3, 8, CV_64F, cv::Scalar(0.9))}, frame), ValueError) << "not 32-bit floats";
}

// Edges count as part of a box here: `a` reaches to 10, so a box starting at 10 intersects and one
// starting at 11 does not. The overlap operator of cv::Rect would give an empty area for the
// touching cases, so it cannot stand in for this function.
TEST(ObjectTrackingSteps, IsIntersecting) {
  const cv::Rect a(0, 0, 10, 10);
  struct Case {
    const char* name;
    cv::Rect b;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"touching the right edge", {10, 3, 5, 5}, true},
      {"one pixel right of it", {11, 3, 5, 5}, false},
      {"touching the bottom edge", {3, 10, 5, 5}, true},
      {"one pixel below it", {3, 11, 5, 5}, false},
      {"touching a corner", {10, 10, 5, 5}, true},
      {"one pixel off a corner", {11, 11, 5, 5}, false},
      {"inside", {2, 2, 3, 3}, true},
      {"containing", {-5, -5, 30, 30}, true},
  };
  for (const Case& c : cases) {
    // Checked in both orders, because the answer must not depend on which of the two boxes is the
    // tracked one.
    EXPECT_EQ(ObjectTracking::is_intersecting(a, c.b), c.expected) << c.name;
    EXPECT_EQ(ObjectTracking::is_intersecting(c.b, a), c.expected) << c.name << ", swapped";
  }
}

TEST(ObjectTrackingSteps, ConfidenceText) {
  // The text has at most two decimals and at least one: 0.9 stays "0.9" and 1 becomes "1.0". An
  // exact half goes to the even digit, so 0.875 gives "0.88" but 0.125 gives "0.12".
  const std::vector<std::pair<double, std::string>> cases = {
      {0.87f, "0.87"}, {0.9f, "0.9"}, {1.0f, "1.0"}, {0.996, "1.0"}, {0.5001f, "0.5"},
      {0.875, "0.88"},  // exactly half: to even
      {0.125, "0.12"},
      {0.615, "0.61"},  // just below half in binary
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(confidence_text(value), text) << value;
}

// ---------------------------------------------------------------- tracking

// A green blob on a grey background (grey has the hue of red, 0).
cv::Mat blob_frame(cv::Rect blob, cv::Size size = {640, 480}) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar(40, 40, 40));
  // Drawing clips at the border, so a blob partly outside shows only its inner part, and one
  // wholly outside leaves a plain grey frame.
  cv::rectangle(frame, blob, cv::Scalar(0, 200, 0), cv::FILLED);
  return frame;
}

TEST(ObjectTrackingCamShift, FollowsAColouredBlobAndOutlinesIt) {
  Tracker t;
  const cv::Rect start(100, 120, 60, 80);
  // The model is taken from the blob's own area in a separate frame, so it holds green alone, and
  // the window starts exactly on the blob.
  t->set_target(hue_model(blob_frame(start)(start)), start);
  for (int step = 1; step <= 20; ++step) {
    // Each step moves the blob 12 pixels right and 5 down. At step 20 it spans (340, 220) to (400,
    // 300), still wholly inside the picture, so clipping plays no part.
    const cv::Rect blob(100 + 12 * step, 120 + 5 * step, 60, 80);
    cv::Mat frame = blob_frame(blob);
    t->cam_shift_tracking(frame);
    const cv::Rect window = *t->track_window();
    cv::Point2d centre(window.x + window.width / 2.0, window.y + window.height / 2.0);
    cv::Point2d expected(blob.x + blob.width / 2.0, blob.y + blob.height / 2.0);
    EXPECT_LE(cv::norm(centre - expected), 3.0) << "step " << step;
    EXPECT_GT((window & blob).area(), blob.area() * 0.8) << "step " << step;
    // The frame is drawn anew in each step and contains no blue itself, so these pixels come from
    // this step's outline.
    EXPECT_GT(cv::countNonZero(pixels_of(frame, cv::Scalar(255, 0, 0))), 200) << "the outline is drawn, step " << step;
  }
}

TEST(ObjectTrackingCamShift, AFrameMovesTheWindowTwiceOnceMoreInTheDetectionStep) {
  // A small window deep inside a large blob grows with every CamShift step
  // (each looks 10 pixels around the window), so the steps can be counted.
  const cv::Rect blob(100, 80, 400, 320), start(290, 230, 20, 20);
  const cv::Mat model = hue_model(blob_frame(blob)(start));
  // Every call starts from a new Tracker and a new frame, so no steps carry over. The scripted
  // network returns no outputs, which leaves the CamShift step as the only thing
  // processObjectTracking can do to the window.
  auto after = [&](int steps, bool detection_step) {
    Tracker t;
    t->set_target(model, start);
    cv::Mat frame = blob_frame(blob);
    for (int i = 0; i < steps; ++i) t->cam_shift_tracking(frame);
    if (detection_step) t->processObjectTracking(frame);
    return *t->track_window();
  };
  const cv::Rect one = after(1, false), two = after(2, false);
  // If the window had stopped growing after one step, the comparison below would pass without
  // proving anything.
  ASSERT_GT(two.area(), one.area()) << "the scene tells one step from two";
  EXPECT_EQ(after(1, true), two) << "the frame's CamShift step, then the detection step's";
}

TEST(ObjectTrackingCamShift, NeverEndsTheEngineWhenTheTargetIsLostOrTheWindowIsElsewhere) {
  struct Case {
    const char* name;
    cv::Mat model;
    cv::Rect window;
    std::function<cv::Mat(int)> frame;
  };
  const cv::Rect start(100, 120, 60, 80);
  const cv::Mat green = hue_model(blob_frame(start)(start));
  // The moving blob starts at x = 100 + 30 * i, so from frame 18 (x = 640) it is off the picture
  // and the last 12 frames hold no target. The oversized window reaches to (760, 550) on a 640 x
  // 480 picture, and in the last case the window at (100, 120) lies outside a 64 x 48 one.
  const std::vector<Case> cases = {
      {"the target leaves the picture", green, start,
       [](int i) { return blob_frame({100 + 30 * i, 120, 60, 80}); }},
      {"an all-zero colour model", cv::Mat::zeros(180, 1, CV_32F), start,
       [&](int) { return blob_frame(start); }},
      {"a window selected on a larger picture", green, {560, 400, 200, 150},
       [](int) { return blob_frame({560, 400, 60, 60}); }},
      {"a window wholly outside the picture", green, {700, 500, 50, 50},
       [](int) { return blob_frame({100, 120, 60, 80}); }},
      {"a smaller picture", green, {100, 120, 60, 80},
       [](int) { return blob_frame({10, 10, 30, 30}, {64, 48}); }},
  };
  for (const Case& c : cases) {
    Tracker t;
    t->set_target(c.model, c.window);
    for (int i = 0; i < 30; ++i) {
      cv::Mat frame = c.frame(i);
      ASSERT_NO_THROW(t->cam_shift_tracking(frame)) << c.name << ", frame " << i;
      ASSERT_NO_THROW(t->processObjectTracking(frame)) << c.name << ", frame " << i;
      // OpenCV's CamShift raises an error for an empty window, so a lost target must still leave a
      // window with an area for the next frame.
      ASSERT_FALSE(t->track_window()->empty()) << c.name << ", frame " << i;
    }
  }
}

// ---------------------------------------------------------------- masking

struct Masking : ::testing::Test {
  static inline const cv::Scalar GREY{90, 90, 90};
  // The fractions tell truncation from rounding: 254.7 must be drawn as 254, while rounding would
  // give 255 and the exact match against PATCH would find nothing.
  static inline const cv::Scalar COLOUR{10.9, 20.5, 254.7};
  static inline const cv::Scalar PATCH{10, 20, 254};  // truncated
};

TEST_F(Masking, PatchesAreClippedAtEachEdge) {
  struct Case {
    const char* name;
    cv::Rect box;
    cv::Rect patch;
  };
  // The expected patch is the part of the box inside the 100 x 80 frame. The box at x = -10 with
  // width 30 keeps columns 0 to 19, and the one at x = 90 keeps 10 columns.
  const std::vector<Case> cases = {
      {"left", {-10, 20, 30, 20}, {0, 20, 20, 20}},
      {"top", {40, -10, 20, 30}, {40, 0, 20, 20}},
      {"right", {90, 20, 30, 20}, {90, 20, 10, 20}},
      {"bottom", {40, 70, 20, 30}, {40, 70, 20, 10}},
      {"wholly outside", {110, 20, 10, 10}, {}},
  };
  for (const Case& c : cases) {
    cv::Mat frame(80, 100, CV_8UC3, GREY);
    ObjectTracking::drawBlurredBox(frame, c.box.x, c.box.y, c.box.width, c.box.height, COLOUR, "ball", "0.9");
    cv::Mat patch = pixels_of(frame, PATCH);
    // The pixel count and the bounding rectangle together prove a solid rectangle: a patch with
    // holes would have the right bounds but too few pixels.
    EXPECT_EQ(cv::countNonZero(patch), c.patch.area()) << c.name;
    EXPECT_EQ(cv::boundingRect(patch), c.patch) << c.name;
  }
}

TEST_F(Masking, TheOutlineOutsideAPatchStaysALabelInsideItIsCovered) {
  const cv::Scalar black(0, 0, 0);
  // The label's base line lies 30 pixels below the top: inside a tall patch,
  // below a flat one.
  cv::Mat tall(100, 120, CV_8UC3, GREY);
  // The patch covers rows 10 to 59 and columns 20 to 79. The label's base line at row 40 falls
  // inside it, so all 3000 pixels must have the patch colour; columns 19 and 80 are the first ones
  // beside it, where the outline remains.
  ObjectTracking::drawBlurredBox(tall, 20, 10, 60, 50, COLOUR, "ball", "0.9");
  EXPECT_EQ(cv::countNonZero(pixels_of(tall(cv::Rect(20, 10, 60, 50)), PATCH)), 60 * 50) << "label covered";
  EXPECT_GT(cv::countNonZero(pixels_of(tall.col(19), black)), 40) << "outline left of the patch";
  EXPECT_GT(cv::countNonZero(pixels_of(tall.col(80), black)), 40) << "outline right of the patch";
  EXPECT_EQ(cv::countNonZero(pixels_of(tall(cv::Rect(0, 62, 120, 38)), black)), 0) << "nothing below";

  cv::Mat flat(100, 120, CV_8UC3, GREY);
  // This patch ends at row 19, so the label at row 40 lies clear of it.
  ObjectTracking::drawBlurredBox(flat, 20, 10, 60, 10, COLOUR, "ball", "0.9");
  EXPECT_EQ(cv::countNonZero(pixels_of(flat(cv::Rect(20, 10, 60, 10)), PATCH)), 60 * 10);
  cv::Mat dark;
  // Smoothed text is seldom pure black, so pixels down to half the background's 90 count as label.
  // Starting at row 25 keeps the box outline out of the count.
  cv::inRange(flat(cv::Rect(0, 25, 120, 20)), cv::Scalar::all(0), cv::Scalar::all(45), dark);
  EXPECT_GT(cv::countNonZero(dark), 20) << "the label below stays";
}

TEST_F(Masking, TheTrackingBoxIsDrawnBeforeEachDetection) {
  // Tracked window T; A lies just above it (apart), where T's label is
  // written; B lies inside T with a lower confidence, so it comes second.
  const cv::Rect track(40, 120, 80, 60);
  // A ends at row 109 and T starts at 120, so A is apart and gets a patch. B touches T and is
  // outlined, which leaves A's patch as it was.
  const cv::Rect a(40, 70, 120, 40), b(60, 130, 20, 20);
  const cv::Scalar cyan(255, 255, 0), blue(255, 0, 0);
  for (bool with_b : {false, true}) {
    Tracker t;
    t->set_target(any_model(), track);
    std::vector<std::vector<float>> rows = {box_row(a, 1, 0.9f)};
    if (with_b) rows.push_back(box_row(b, 0, 0.8f));
    cv::Mat frame(256, 256, CV_8UC3, GREY);
    // The order of drawing decides the result. With A alone it is T, then A's patch over T's
    // label. With B added, T is drawn once more after that patch, so its label shows on top.
    t->draw_detections(frame, {output(rows)});
    // Shares its pixels with the frame; the rim of two pixels is left out so that outline pixels
    // are not counted.
    const cv::Mat patch_area = frame(cv::Rect(a.x + 2, a.y + 2, a.width - 4, a.height - 4));
    EXPECT_GT(cv::countNonZero(pixels_of(frame.row(track.y + track.height), blue)), 60) << "the tracking box";
    if (with_b) {
      EXPECT_GT(cv::countNonZero(pixels_of(patch_area, cyan)), 20) << "T's label, drawn again before B, lies on A's patch";
    } else {
      EXPECT_EQ(cv::countNonZero(pixels_of(patch_area, cyan)), 0) << "A's patch covers T's label drawn before it";
    }
  }
}

TEST_F(Masking, WithoutAKeptDetectionTheFrameIsUntouched) {
  Tracker t;
  t->set_target(any_model(), {40, 120, 80, 60});
  cv::Mat frame(256, 256, CV_8UC3, GREY);
  cv::circle(frame, {128, 128}, 40, cv::Scalar(0, 0, 200), cv::FILLED);
  const cv::Mat before = frame.clone();
  // Both scores fail the threshold, as 0.5 itself is not enough. The tracking box is drawn along
  // with each kept detection, so without one it does not appear either.
  t->draw_detections(frame, {output({box_row({10, 10, 40, 40}, 0, 0.5f), box_row({100, 10, 40, 40}, 1, 0.3f)})});
  // NORM_INF is the largest difference in any channel, so zero means that not a single value
  // changed.
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
}

TEST_F(Masking, DetectionsTouchingTheTrackedWindowAreOutlinedTheOthersCovered) {
  Tracker t;
  const cv::Rect track(100, 100, 40, 40);
  t->set_target(any_model(), track);
  // T spans columns 100 to 140: one box ends at its left edge, one starts a pixel past its right.
  const cv::Rect touching(70, 100, 30, 30), apart(141, 100, 30, 30);
  cv::Mat frame(256, 256, CV_8UC3, GREY);
  t->draw_detections(frame, {output({box_row(touching, 0, 0.9f), box_row(apart, 1, 0.8f)})});
  // Turns the area into one row per pixel with three columns and compares each row with the first.
  // The clone is needed because reshape cannot change the row count of a view whose rows are not
  // adjacent in memory.
  auto single_colour = [](const cv::Mat& area) {
    cv::Mat flat = area.clone().reshape(1, static_cast<int>(area.total()));
    cv::Mat first = cv::repeat(flat.row(0), flat.rows, 1);
    return cv::norm(flat, first, cv::NORM_INF) == 0;
  };
  EXPECT_TRUE(single_colour(frame(cv::Rect(apart.x + 1, apart.y, apart.width - 1, apart.height)))) << "covered";
  // The 20 x 10 sample starts 4 pixels inside the box, clear of its outline; all 200 pixels must
  // still be background.
  EXPECT_EQ(cv::countNonZero(pixels_of(frame(cv::Rect(touching.x + 4, touching.y + 4, 20, 10)), GREY)), 200)
      << "the inside of an outlined detection shows";
}

TEST_F(Masking, PatchColoursComeFromTheSeededGeneratorOneRowPerNameWrappingPastTheTable) {
  // Two class names, three detections apart from the tracked window: the
  // third takes row 0 again.
  const std::vector<cv::Rect> boxes = {{10, 10, 40, 40}, {80, 10, 40, 40}, {150, 10, 40, 40}};
  auto draw = [&](ObjectTracking& tracker) {
    cv::Mat frame(256, 256, CV_8UC3, GREY);
    // Rows of two class scores: the third score column dropped.
    cv::Mat rows = output({box_row(boxes[0], 0, 0.9f), box_row(boxes[1], 0, 0.8f), box_row(boxes[2], 0, 0.7f)});
    // Seven columns are the five leading values and two scores, matching the two classes this
    // tracker's network reports.
    tracker.draw_detections(frame, {rows.colRange(0, 7).clone()});
    std::vector<cv::Vec3b> colours;
    // The point 20 pixels into a box of 40 is its centre, well away from the outline.
    for (const cv::Rect& box : boxes) colours.push_back(frame.at<cv::Vec3b>(box.y + 20, box.x + 20));
    return colours;
  };
  Tracker t({"person", "ball"}, 2, 11);
  t->set_target(any_model(), {200, 200, 40, 40});
  std::vector<cv::Vec3b> first = draw(*t.tracker);
  EXPECT_EQ(first[2], first[0]);
  EXPECT_NE(first[1], first[0]);
  // The same tracker draws again, so its generator has moved on. A new tracker with the same seed,
  // below, has to begin with the first frame's colours.
  std::vector<cv::Vec3b> second = draw(*t.tracker);
  EXPECT_NE(second[0], first[0]) << "new colours every frame";

  Tracker same({"person", "ball"}, 2, 11);
  same->set_target(any_model(), {200, 200, 40, 40});
  EXPECT_EQ(draw(*same.tracker), first) << "the same seed gives the same colours";
}

TEST(ObjectTrackingConstruction, RefusesFewerClassNamesThanTheNetworkScores) {
  try {
    // The check happens while the tracker is being constructed, before any frame is processed;
    // otherwise a detection of the third class would have no name.
    Tracker t({"person", "ball"}, 3);
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("has 2 names, but the network scores 3 classes"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------- network files

TEST(ObjectTrackingNetwork, TheGeneratedNetworkLoadsRunsAndDraws) {
  TempDir dir;
  write_tiny_darknet(dir.path());
  ObjectTracking tracker(std::make_shared<ScriptedCaptureSource>(), std::make_shared<FakeWindowBackend>(), dir.path(),
                         3);
  EXPECT_EQ(tracker.classes(), TINY_CLASSES);
  // On a 416 x 416 picture each cell is 32 pixels: a red cell at (3, 5), a green one at (10, 2).
  cv::Mat frame(416, 416, CV_8UC3, cv::Scalar(0, 0, 0));
  // The cell at column 3, row 5 starts at (3 * 32, 5 * 32) = (96, 160), and the one at column 10,
  // row 2 at (320, 64).
  const cv::Rect red(96, 160, 32, 32), green(320, 64, 32, 32);
  // The network gives the centre 10.5 / 13 in single precision: times 416 it
  // is just under 336, and truncated the box starts a pixel early.
  const cv::Rect green_found(319, 64, 32, 32);
  frame(red).setTo(cv::Scalar(0, 0, 255));
  frame(green).setTo(cv::Scalar(0, 255, 0));
  // A second instance of the network, so that the raw candidates can be checked before the tracker
  // draws over the frame.
  DarknetNetwork net(dir / "yolov4-tiny.weights", dir / "tinyYoloV4.cfg");
  EXPECT_EQ(net.class_count(), 3);
  Candidates found = parse_candidates(
      net.forward(cv::dnn::blobFromImage(frame, ObjectTracking::BLOB_SCALE, {416, 416}, {}, true, false)), frame.size());
  // Green comes first because the candidates follow the grid row by row, and row 2 is read before
  // row 5.
  ASSERT_EQ(found.boxes, (std::vector<cv::Rect>{green_found, red}));
  EXPECT_EQ(found.class_ids, (std::vector<int>{1, 0}));
  EXPECT_NEAR(found.confidences[0], TINY_CONFIDENCE, 1e-3);

  // The window spans (90, 150) to (140, 200) and overlaps the red cell, so that detection is
  // outlined, while the green one lies apart and is covered.
  tracker.set_target(any_model(), {90, 150, 50, 50});
  tracker.processDetection(frame);
  // at() takes the row first: (176, 112) is the centre of the red cell, and (80, 336) below is
  // that of the green one.
  EXPECT_EQ(frame.at<cv::Vec3b>(176, 112), cv::Vec3b(0, 0, 255)) << "the tracked person shows";
  const cv::Vec3b patch = frame.at<cv::Vec3b>(80, 336);
  EXPECT_NE(patch, cv::Vec3b(0, 255, 0)) << "the ball is covered";
  // The patch colour is random, so it is read from the frame and then has to fill the whole box
  // that was found, including the column gained by truncation.
  EXPECT_EQ(cv::countNonZero(pixels_of(frame(green_found), cv::Scalar(patch[0], patch[1], patch[2]))), 32 * 32);
}

// Every case starts from a complete, working set of files and damages one thing, except the case
// that removes all three. The expected text is split into parts because the temporary directory's
// path stands between them.
TEST(ObjectTrackingNetwork, EveryBadFileGivesAMessageNamingIt) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<std::string> expected;  // parts of the message
  };
  namespace fs = std::filesystem;
  const std::vector<Case> cases = {
      {"no class names", [](const fs::path& d) { fs::remove(d / "coco.names"); },
       {"missing: '", "coco.names'", "(see the README)", "\"object_tracking\""}},
      {"no network description", [](const fs::path& d) { fs::remove(d / "tinyYoloV4.cfg"); },
       {"missing: '", "tinyYoloV4.cfg'"}},
      {"no weights", [](const fs::path& d) { fs::remove(d / "yolov4-tiny.weights"); },
       {"missing: '", "yolov4-tiny.weights'"}},
      {"none of them",
       [](const fs::path& d) {
         for (const char* f : {"coco.names", "tinyYoloV4.cfg", "yolov4-tiny.weights"}) fs::remove(d / f);
       },
       {"coco.names', '", "tinyYoloV4.cfg', '", "yolov4-tiny.weights'"}},
      {"class names that cannot be read",
       [](const fs::path& d) {
         // A directory under the file's name passes a plain existence check, so this reaches the
         // failure to read rather than the message about missing files.
         fs::remove(d / "coco.names");
         fs::create_directory(d / "coco.names");
       },
       {"Object tracking: ", "coco.names'"}},
      {"a description that is not Darknet",
       [](const fs::path& d) { write_file(d / "tinyYoloV4.cfg", "input: 416\nlayers: [conv, yolo]\n"); },
       {"tinyYoloV4.cfg' is not a Darknet network description"}},
      {"weights cut short",
       [](const fs::path& d) { fs::resize_file(d / "yolov4-tiny.weights", 40); },
       {"yolov4-tiny.weights' is too short", "40 bytes, the network needs 148"}},
      {"fewer class names than classes", [](const fs::path& d) { write_file(d / "coco.names", "person\nball\n"); },
       {"coco.names' has 2 names, but the network scores 3 classes"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_tiny_darknet(dir.path());
    c.damage(dir.path());
    try {
      ObjectTracking tracker(std::make_shared<ScriptedCaptureSource>(), std::make_shared<FakeWindowBackend>(),
                             dir.path());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      for (const std::string& part : c.expected) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << c.name << ": " << e.what();
      }
    }
  }
}

TEST(ObjectTrackingNetwork, ClassNamesAreTheFilesLinesTrimmed) {
  TempDir dir;
  write_tiny_darknet(dir.path());
  // Covers spaces, a carriage return and a tab around names. The blank line keeps its place, since
  // a class id is a position in this list, and the final newline adds no further name. Four names
  // for a network with three classes are accepted.
  write_file(dir / "coco.names", "  person \r\nball\n\n\tkite\n");
  ObjectTracking tracker(std::make_shared<ScriptedCaptureSource>(), std::make_shared<FakeWindowBackend>(), dir.path());
  EXPECT_EQ(tracker.classes(), (std::vector<std::string>{"person", "ball", "", "kite"}));
}

// ---------------------------------------------------------------- selection

struct Selection : ::testing::Test {
  std::shared_ptr<CaptureSource> camera;
  std::shared_ptr<FakeWindowBackend> window;
  std::unique_ptr<ObjectTracking> tracker;

  // Gives every test a ready scene. Tests that need another source, or several runs, call start()
  // again, which replaces the window together with its queued events, so events must be scripted
  // after start().
  Selection() { start(std::make_shared<TrackingSceneSource>()); }
  // A new tracker on `source` with a new window backend.
  void start(std::shared_ptr<CaptureSource> source) {
    camera = std::move(source);
    window = std::make_shared<FakeWindowBackend>();
    // However a script goes wrong, the selection ends: the user closes the window.
    window->close_after_polls(ObjectTracking::SELECT_WINDOW, 200);
    tracker = std::make_unique<ObjectTracking>(std::make_unique<ScriptedNetwork>(3), TINY_CLASSES, camera, window, 1);
  }
  void drag(cv::Point from, cv::Point to) {
    const std::string name = ObjectTracking::SELECT_WINDOW;
    // Queues a press, a move to the halfway point, a move to the end and a release. Nothing reacts
    // until clustering() polls the window, so a test scripts the keys before the drag, the drag
    // and the confirming key in that order.
    window->script_mouse(name, platform::LBUTTON_DOWN, from.x, from.y, platform::FLAG_LBUTTON);
    window->script_mouse(name, platform::MOUSE_MOVE, (from.x + to.x) / 2, (from.y + to.y) / 2, platform::FLAG_LBUTTON);
    window->script_mouse(name, platform::MOUSE_MOVE, to.x, to.y, platform::FLAG_LBUTTON);
    window->script_mouse(name, platform::LBUTTON_UP, to.x, to.y);
  }
};

TEST_F(Selection, ScriptedKeysAndDragsChooseTheRegion) {
  struct Case {
    const char* name;
    std::vector<int> keys;  // before the drag
    cv::Point from, to;
    std::vector<int> confirm;  // after the drag
    cv::Rect region;
    int reads;
  };
  // A picture is read for each poll until s arrives, so the keys 83, -1, 115 cost three reads and
  // 115 alone costs one. Corners may come in either order: (230, 370) to (90, 130) gives 140 x 240
  // at (90, 130). A drag to (700, 520) is cut at 640 x 480, leaving 40 x 80. The -1 before Enter
  // lets a poll pass without a key.
  const std::vector<Case> cases = {
      {"S is another key; s starts", {83, -1, 115}, {90, 130}, {230, 370}, {13}, {90, 130, 140, 240}, 3},
      {"dragged from the bottom right, confirmed with Space", {115}, {230, 370}, {90, 130}, {32}, {90, 130, 140, 240}, 1},
      {"a drag past the picture is held inside it, shown before Enter", {115}, {600, 400}, {700, 520}, {-1, 13},
       {600, 400, 40, 80}, 1},
  };
  for (const Case& c : cases) {
    // A new scene for each case, because its read counter is compared below.
    auto scene = std::make_shared<TrackingSceneSource>();
    start(scene);
    window->script_keys(c.keys);
    drag(c.from, c.to);
    window->script_keys(c.confirm);
    tracker->clustering();
    EXPECT_EQ(tracker->track_window(), c.region) << c.name;
    EXPECT_EQ(scene->reads.load(), c.reads) << c.name << ": the picture chosen is the one shown when s was pressed";
    // Exactly one entry: the selection window is closed once, and no other window was destroyed.
    EXPECT_EQ(window->destroyed(), std::vector<std::string>{ObjectTracking::SELECT_WINDOW}) << c.name;
    EXPECT_TRUE(tracker->term_crit().has_value()) << c.name;
    EXPECT_FALSE(tracker->roi_hist().empty()) << c.name;
  }
  // The last picture shown carries the instruction and the dragged box.
  cv::Mat shown = window->state(ObjectTracking::SELECT_WINDOW).last_frame;
  EXPECT_GT(cv::countNonZero(pixels_of(shown(cv::Rect(10, 10, 300, 25)), cv::Scalar(255, 255, 255))), 100);
  EXPECT_GT(cv::countNonZero(pixels_of(shown, cv::Scalar(255, 0, 0))), 100);
}

TEST_F(Selection, TheColourModelIsThePersonsHueAlone) {
  window->script_keys({115});
  drag({90, 130}, {230, 370});  // the person and the grey room around it
  window->script_keys({13});
  tracker->clustering();
  // OpenCV stores hue as half the angle, so magenta at 300 degrees falls into bin 150. The grey
  // room was inside the drag too, but its low saturation keeps it out, which leaves a single
  // non-zero bin.
  EXPECT_EQ(tracker->roi_hist().at<float>(150), 255.0f) << "magenta";
  EXPECT_EQ(cv::countNonZero(tracker->roi_hist()), 1);
}

TEST_F(Selection, EndsWithAClearMessageWithoutARegionOrACamera) {
  // Fails one stage earlier than `blind`: here no capture comes back at all, whereas `blind`
  // refers to a camera that is there but set to be unreadable.
  struct NoCamera : CaptureSource {
    std::unique_ptr<Capture> open(int) override { return nullptr; }
    bool probe(int) override { return false; }
  };
  auto blind = std::make_shared<ScriptedCaptureSource>();
  blind->cameras[0].readable = false;
  struct Case {
    const char* name;
    std::shared_ptr<CaptureSource> source;
    std::function<void(FakeWindowBackend&)> script;
    std::string message;
  };
  const std::string none = "no person to track was selected";
  auto scene = std::make_shared<TrackingSceneSource>();
  const std::vector<Case> cases = {
      {"c cancels", scene, [&](FakeWindowBackend& w) { w.script_keys({115}); drag({90, 130}, {230, 370}); w.script_keys({'c'}); }, none},
      {"Esc cancels", scene, [&](FakeWindowBackend& w) { w.script_keys({115}); drag({90, 130}, {230, 370}); w.script_keys({27}); }, none},
      {"Enter without a drag", scene, [](FakeWindowBackend& w) { w.script_keys({115, 13}); }, none},
      {"a click without a drag", scene, [&](FakeWindowBackend& w) { w.script_keys({115}); drag({90, 130}, {90, 130}); w.script_keys({13}); }, none},
      {"the window closed before s", scene,
       [](FakeWindowBackend& w) { w.close_after_polls(ObjectTracking::SELECT_WINDOW, 3); }, none},
      {"camera 0 does not open", std::make_shared<NoCamera>(), [](FakeWindowBackend&) {}, "camera 0 does not open"},
      {"camera 0 gives no picture", blind, [](FakeWindowBackend&) {}, "camera 0 gave no picture"},
  };
  for (const Case& c : cases) {
    // Must come before the script, since drag() queues its events on the fixture's current window,
    // the same one that is passed to the script.
    start(c.source);
    c.script(*window);
    try {
      tracker->clustering();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    // A failed selection must leave neither a half-set target nor an open window behind.
    EXPECT_FALSE(tracker->track_window().has_value()) << c.name;
    EXPECT_FALSE(window->exists(ObjectTracking::SELECT_WINDOW)) << c.name;
  }
}

TEST_F(Selection, StopsWithoutASelectionOnTheConsoleInterrupt) {
  int polls = 0;
  // The callback first returns true on its sixth call. Unlike a cancelled selection, an interrupt
  // ends clustering() without an exception. No keys are queued, and running on to the 200-poll
  // window close would raise the error for a missing selection.
  tracker->clustering([&] { return ++polls > 5; });
  EXPECT_FALSE(tracker->track_window().has_value());
  EXPECT_FALSE(window->exists(ObjectTracking::SELECT_WINDOW));
}

}  // namespace
}  // namespace corvane
