// The numbers a mode file gives a view element are checked when the element is
// built: each refusal names the class and the argument, before any picture is
// read or resized and before any value is converted to an integer.
#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"
#include "lib/view/elements/element_sizes.h"

namespace corvane {
namespace {

// Builds view elements from a unit name, a class name and a JSON argument list through
// make_view_element, and checks which arguments are refused and with what words. Each table row is
// a Case that a loop hands to expect_refused, which compares the whole error text. Rows whose
// wording does not matter check just the type of the exception. The last test goes the other way:
// it builds a text element for each pairing of FONTS and LINE_TYPES and draws it, so that the
// accepted values and the values OpenCV can draw stay in step.
struct Case {
  const char* unit;
  const char* cls;
  const char* args;
  const char* message;
};

// Fails in two ways besides a wrong message. If nothing is thrown, ADD_FAILURE records it and the
// loop goes on to the next row; if something other than a ValueError is thrown, it passes this
// catch and ends the whole test. The trace gives the class and its arguments, since the rows share
// one call site.
void expect_refused(const Case& c) {
  SCOPED_TRACE(std::string(c.cls) + " " + c.args);
  try {
    make_view_element(c.unit, c.cls, parse_json(c.args));
    ADD_FAILURE() << "built";
  } catch (const ValueError& e) {
    // The text is compared in full, so it also fixes how the refused number is printed: 1e300
    // reads back as 1e+300, 1e9 as 1000000000.0, NaN as nan, and a whole number without a decimal
    // point.
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

TEST(ElementFactory, NumbersOutOfRangeAreRefusedNamingTheClassAndTheArgument) {
  // In each row the bad value sits at its argument's position, after arguments that are accepted,
  // so the message shows which check fired. Some values do not fit a 32-bit int: 3000000000 would
  // typically wrap to -1294967296 if it were narrowed first, and the message would then show that
  // number instead of the one in the mode file.
  const Case cases[] = {
      // A skinned light resizes its picture to twice the radius every frame.
      {"traffic_light", "TrafficLightElement", R"([[10, 10], null, 50000, "x.png"])",
       "TrafficLightElement() argument 'radius' must be from 0 to 1024, not 50000"},
      {"traffic_light", "TrafficLightElement", R"([[10, 10], null, -1])",
       "TrafficLightElement() argument 'radius' must be from 0 to 1024, not -1"},
      {"hit_trigger", "HitTriggerElement", R"([[10, 10], [0, 0, 255], 3000000000])",
       "HitTriggerElement() argument 'radius' must be from 1 to 1024, not 3000000000"},
      {"hit_trigger", "HitTriggerElement", R"([[10, 10], [0, 0, 255], 40, 1, null, null, null, NaN])",
       "HitTriggerElement() argument 'dwell' must be at least 0, not nan"},
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1e300])",
       "TextElement() argument 'font_scale' must be greater than 0 and at most 100, not 1e+300"},
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1, 0, 0])",
       "TextElement() argument 'line_thickness' must be from 1 to 32767, not 0"},
      // OpenCV's fonts and line types: any other value fails only when drawn.
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1, 8])",
       "TextElement() argument 'font' must be from 0 to 7, or 16 to 23 (italic), not 8"},
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1, -1])",
       "TextElement() argument 'font' must be from 0 to 7, or 16 to 23 (italic), not -1"},
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1, 24])",
       "TextElement() argument 'font' must be from 0 to 7, or 16 to 23 (italic), not 24"},
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1, 0, 1, 5])",
       "TextElement() argument 'line' must be 4, 8 or 16 (anti-aliased), not 5"},
      {"text", "TextElement", R"(["hi", [0, 0], [0, 0, 0], 1, 0, 1, -1])",
       "TextElement() argument 'line' must be 4, 8 or 16 (anti-aliased), not -1"},
      {"arrow_element", "ArrowElement", R"([[0, 0], 10, 0, [0, 0, 0], 2, 0.3, 0])",
       "ArrowElement() argument 'line_type' must be 4, 8 or 16 (anti-aliased), not 0"},
      {"arrow_overlay_element", "ArrowOverlayElement", R"([2147483647, [0, 0, 0], [0, 0, 0], null])",
       "ArrowOverlayElement() argument 'arrow_size' must be from 1 to 2048, not 2147483647"},
      {"arrow_overlay_element", "ArrowOverlayElement", R"([20, [0, 0, 0], [0, 0, 0], null, 1e9])",
       "ArrowOverlayElement() argument 'padding' must be from 0 to 2048, not 1000000000.0"},
      {"arrow_element", "ArrowElement", R"([[0, 0], Infinity])", "ArrowElement() argument 'size' must be from 0 to 2048, not inf"},
      {"arrow_element", "ArrowElement", R"([[0, 0], 10, 0, [0, 0, 0], 2, 0.3, 16, 17])",
       "ArrowElement() argument 'shift' must be from 0 to 16, not 17"},
      {"face_element", "FaceElement", R"([[0, 0, 0], 40000])",
       "FaceElement() argument 'thickness' must be from 0 to 32767, not 40000"},
      {"head_tilt", "HeadTiltElement", R"([1e6])", "HeadTiltElement() argument 'max_scale' must be from 0 to 10, not 1000000.0"},
      {"head_tilt", "HeadTiltElement", R"([1.5, 0.5, 0])",
       "HeadTiltElement() argument 'max_angle' must be greater than 0 and at most 180, not 0"},
      {"joystick_box", "JoystickBox", R"([0, 0, 100000, 10])",
       "JoystickBox() argument 'width' must be from 1 to 2048, not 100000"},
      {"joystick_circle", "JoystickCircle", R"(["ui/joystick", 0, 0, 10, 0])",
       "JoystickCircle() argument 'height' must be from 1 to 2048, not 0"},
      {"hand_pose_progress", "HandPoseProgressElement", R"([[0, 0], 5000])",
       "HandPoseProgressElement() argument 'size' must be from 1 to 2048, not 5000"},
      {"pose_progress", "PoseProgressElement", R"([[0, 0], 200, 40, 2000000000])",
       "PoseProgressElement() argument 'max_pose_parts' must be from 1 to 2048, not 2000000000"},
      {"trigger_dial", "TriggerDialElement", R"([[], -1])", "TriggerDialElement() argument 'dwell' must be at least 0, not -1"},
      {"trigger_dial", "TriggerDialElement", R"([[], 1, null, 0, 0.5, NaN])",
       "TriggerDialElement() argument 'factor' must be a finite number, not nan"},
      {"straight_line", "StraightLineElement", R"([[0, 0], [5, 5], -1])",
       "StraightLineElement() argument 'thickness' must be from 1 to 32767, not -1"},
  };
  for (const Case& c : cases) expect_refused(c);
}

// Two kinds of refusal are kept apart here, and the argument decides which one applies, not the
// value alone. NaN in the traffic light's 'pos' is a ValueError that states the range, while
// Infinity in the arrow element's point is a TypeError. Moving a row from one table to the other
// therefore changes what it claims.
TEST(ElementFactory, PointsAndColoursMustBeFiniteAndNearTheView) {
  // Positions far beyond any view: a position plus a size must still fit an int.
  const Case far[] = {
      {"traffic_light", "TrafficLightElement", R"([[1e10, 0]])",
       "TrafficLightElement() argument 'pos' must be a pair of numbers from -1000000 to 1000000, not [10000000000.0, 0]"},
      {"traffic_light", "TrafficLightElement", R"([[NaN, 0]])",
       "TrafficLightElement() argument 'pos' must be a pair of numbers from -1000000 to 1000000, not [nan, 0]"},
      {"hand_pose_progress", "HandPoseProgressElement", R"([[0, 2147483600]])",
       "HandPoseProgressElement() argument 'pos' must be a pair of numbers from -1000000 to 1000000, not [0, 2147483600]"},
      {"steering_wheel", "SteeringWheelElement", R"([0, -2147483648])",
       "SteeringWheelElement() argument 'y' must be from -1000000 to 1000000, not -2147483648"},
      {"joystick_box", "JoystickBox", R"([2147483000])", "JoystickBox() argument 'x' must be from -1000000 to 1000000, not 2147483000"},
  };
  for (const Case& c : far) expect_refused(c);
  // Each row holds the unit, the class and the arguments, in that order. There is no message
  // column because the loop below checks the exception type alone.
  const char* const cases[][3] = {
      {"arrow_element", "ArrowElement", R"([[0, Infinity]])"},
      {"straight_line", "StraightLineElement", R"([[0, 0], [0, 0], 3, [0, NaN, 0]])"},
      {"arrow_overlay_element", "ArrowOverlayElement", R"([20, [0, 0, 0], [0, 0, 0], [-Infinity, 0]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[2]);
    EXPECT_THROW(make_view_element(c[0], c[1], parse_json(c[2])), TypeError);
  }
  // The bounds themselves are taken.
  EXPECT_NO_THROW(make_view_element("traffic_light", "TrafficLightElement", parse_json(R"([[-1000000, 1000000], null, 1024])")));
  // 32767 is the top of the range quoted for 'thickness' in the table of the previous test, so
  // this pins that bound as inclusive.
  EXPECT_NO_THROW(make_view_element("straight_line", "StraightLineElement", parse_json(R"([[0, 0], [5, 5], 32767])")));
}

// Every font and line type a mode file may give is one OpenCV draws.
TEST(ElementFactory, EveryFontAndLineTypeTakenDraws) {
  // The loops read the constants themselves, so a font or line type added to either list is drawn
  // here without a change to the test.
  for (int font : FONTS) {
    for (int line : LINE_TYPES) {
      SCOPED_TRACE(std::to_string(font) + " " + std::to_string(line));
      // The font is the fifth argument and the line type the seventh, with a line thickness of 1
      // between them. Font 16 with line type 8 gives ["Ag", [2, 20], [255, 255, 255], 0.5, 16, 1,
      // 8].
      const std::string args = R"(["Ag", [2, 20], [255, 255, 255], 0.5, )" + std::to_string(font) + ", 1, " +
                               std::to_string(line) + "]";
      ViewElementPtr text = make_view_element("text", "TextElement", parse_json(args));
      cv::Mat frame(32, 64, CV_8UC3, cv::Scalar::all(0));
      // An ASSERT leaves the test at the first pairing that throws, so later pairings are not
      // tried; the trace names the one that failed.
      ASSERT_NO_THROW(text->update(frame));
      // countNonZero takes a single-channel image, so reshape(1) first lays the three colour
      // channels side by side. White text on a black frame must leave some value above zero.
      EXPECT_GT(cv::countNonZero(frame.reshape(1)), 0);
    }
  }
}

}  // namespace
}  // namespace corvane
