// Draws the project's own images that on-screen controls show, under
// data/assets: the default button skin, the six move-window icons, the
// facial gesture icons (each with its lit look, "<name>_triggered.png"), the
// head-tilt arrows, the two pictures of the on-screen joystick, the hand
// pictures of the hold-progress display (open_hand/, index_point/: a base
// picture and one lit picture per finger, laid whole over the base), and the
// body triggers' target, dial choices and lamp (each lit the same way).
//
//   build/corvane_make_assets [asset folder, default data/assets]
//
// Shapes are drawn four times larger as a colour layer and a coverage mask,
// then reduced, so the edges are smooth and carry no dark fringe.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 128;
constexpr int SCALE = 4;
constexpr int BIG = SIZE * SCALE;

// A picture in the making: colour and coverage at four times the final size.
struct Canvas {
  cv::Mat colour{BIG, BIG, CV_8UC3, cv::Scalar(0, 0, 0)};
  cv::Mat alpha{BIG, BIG, CV_8UC1, cv::Scalar(0)};

  // Paints `shape` (drawn into a mask at final-size coordinates times SCALE) in `bgr`.
  void paint(const cv::Scalar& bgr, int opacity, const std::function<void(cv::Mat&)>& shape) {
    cv::Mat mask(BIG, BIG, CV_8UC1, cv::Scalar(0));
    shape(mask);
    colour.setTo(bgr, mask);
    alpha.setTo(opacity, mask);
  }

  cv::Mat finish() const {
    cv::Mat small_colour, small_alpha, out;
    cv::resize(colour, small_colour, {SIZE, SIZE}, 0, 0, cv::INTER_AREA);
    cv::resize(alpha, small_alpha, {SIZE, SIZE}, 0, 0, cv::INTER_AREA);
    std::vector<cv::Mat> planes;
    cv::split(small_colour, planes);
    planes.push_back(small_alpha);
    cv::merge(planes, out);
    return out;
  }
};

cv::Point P(double x, double y) { return {static_cast<int>(x * SCALE), static_cast<int>(y * SCALE)}; }
int S(double v) { return static_cast<int>(v * SCALE); }

const cv::Scalar BODY(110, 72, 38);     // deep blue
const cv::Scalar RING(235, 225, 210);   // pale
const cv::Scalar MARK(250, 250, 250);   // near white
const cv::Scalar ACCENT(40, 190, 250);  // amber

// Round button body with a pale ring; the corners stay transparent.
Canvas button_base() {
  Canvas c;
  c.paint(RING, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(62), 255, cv::FILLED); });
  c.paint(BODY, 235, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(56), 255, cv::FILLED); });
  return c;
}

cv::Mat default_trigger() {
  Canvas c = button_base();
  c.paint(ACCENT, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(24), 255, cv::FILLED); });
  c.paint(MARK, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(24), 255, S(4)); });
  return c.finish();
}

// A screen outline with the window drawn where the next press puts it.
cv::Mat window_icon(const std::string& where) {
  Canvas c = button_base();
  const double left = 30, top = 40, right = 98, bottom = 88;  // the screen
  c.paint(MARK, 255, [&](cv::Mat& m) { cv::rectangle(m, P(left, top), P(right, bottom), 255, S(4)); });
  c.paint(MARK, 255, [&](cv::Mat& m) { cv::rectangle(m, P(56, 88), P(72, 94), 255, cv::FILLED); });  // stand
  const double w = 26, h = 18, pad = 6;
  double x = (left + right - w) / 2, y = (top + bottom - h) / 2;
  if (where.find("left") != std::string::npos) x = left + pad;
  if (where.find("right") != std::string::npos) x = right - pad - w;
  if (where.find("top") != std::string::npos) y = top + pad;
  if (where.find("bottom") != std::string::npos) y = bottom - pad - h;
  if (where == "default") {
    // A house: back to the position the user saved.
    c.paint(ACCENT, 255, [&](cv::Mat& m) {
      std::vector<cv::Point> roof = {P(64, 47), P(80, 61), P(48, 61)};
      cv::fillConvexPoly(m, roof, 255);
      cv::rectangle(m, P(52, 61), P(76, 80), 255, cv::FILLED);
    });
    c.paint(BODY, 235, [&](cv::Mat& m) { cv::rectangle(m, P(60, 68), P(68, 80), 255, cv::FILLED); });
  } else {
    c.paint(ACCENT, 255, [&](cv::Mat& m) { cv::rectangle(m, P(x, y), P(x + w, y + h), 255, cv::FILLED); });
  }
  return c.finish();
}

const cv::Scalar LIT_BODY(70, 160, 40);  // green: the gesture is seen

// A face on a round button: two eyes, and the features of the gesture,
// turned by `tilt` degrees about the centre (positive: clockwise on screen).
cv::Mat facial_gesture_icon(const std::string& gesture, bool lit) {
  Canvas c;
  c.paint(lit ? ACCENT : RING, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(62), 255, cv::FILLED); });
  c.paint(lit ? LIT_BODY : BODY, 235, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(56), 255, cv::FILLED); });
  double tilt = 0, shift = 0;
  if (gesture == "tilt_left") tilt = -22;
  if (gesture == "tilt_right") tilt = 22;
  if (gesture == "turn_left") shift = -12;
  if (gesture == "turn_right") shift = 12;
  const double rad = tilt * CV_PI / 180;
  // A point of the upright face, turned and shifted into place.
  auto F = [&](double x, double y) {
    double dx = x - 64, dy = y - 64;
    return P(64 + dx * std::cos(rad) - dy * std::sin(rad) + shift, 64 + dx * std::sin(rad) + dy * std::cos(rad));
  };
  const int t = S(5);
  c.paint(MARK, 255, [&](cv::Mat& m) {
    cv::circle(m, F(49, 54), S(gesture == "open_mouth" || gesture == "raise_eyebrows" ? 7 : 6), 255, cv::FILLED);
    cv::circle(m, F(79, 54), S(gesture == "open_mouth" || gesture == "raise_eyebrows" ? 7 : 6), 255, cv::FILLED);
    if (gesture == "smiling") {
      cv::ellipse(m, F(64, 72), {S(22), S(14)}, tilt, 15, 165, 255, t, cv::LINE_AA);
    } else if (gesture == "open_mouth") {
      cv::ellipse(m, F(64, 84), {S(11), S(15)}, tilt, 0, 360, 255, cv::FILLED, cv::LINE_AA);
    } else if (gesture == "raise_eyebrows") {
      cv::ellipse(m, F(49, 42), {S(11), S(8)}, tilt, 200, 340, 255, t, cv::LINE_AA);
      cv::ellipse(m, F(79, 42), {S(11), S(8)}, tilt, 200, 340, 255, t, cv::LINE_AA);
      cv::line(m, F(52, 84), F(76, 84), 255, t, cv::LINE_AA);
    } else if (gesture == "fish_face") {
      cv::circle(m, F(64, 84), S(8), 255, t, cv::LINE_AA);
      cv::line(m, F(36, 70), F(42, 84), 255, S(3), cv::LINE_AA);  // cheeks drawn in
      cv::line(m, F(92, 70), F(86, 84), 255, S(3), cv::LINE_AA);
    } else {
      cv::line(m, F(52, 82), F(76, 82), 255, t, cv::LINE_AA);
    }
  });
  if (gesture.rfind("turn_", 0) == 0 || gesture.rfind("tilt_", 0) == 0) {
    const bool left = gesture.ends_with("left");
    const double tip = left ? 24 : 104, tail = left ? 46 : 82;
    c.paint(ACCENT, 255, [&](cv::Mat& m) { cv::arrowedLine(m, P(tail, 98), P(tip, 98), 255, S(6), cv::LINE_AA, 0, 0.5); });
  }
  return c.finish();
}

// A fat arrow pointing left (or right), pale-edged, on a transparent ground.
cv::Mat tilt_arrow(bool left) {
  Canvas c;
  auto X = [left](double x) { return left ? x : 128 - x; };
  auto arrow = [&](double grow) {
    return std::vector<cv::Point>{P(X(14 - grow), 64),      P(X(60), 22 - grow),     P(X(60), 44 - grow * 0.5),
                                  P(X(114 + grow), 44 - grow * 0.5), P(X(114 + grow), 84 + grow * 0.5),
                                  P(X(60), 84 + grow * 0.5), P(X(60), 106 + grow)};
  };
  c.paint(RING, 255, [&](cv::Mat& m) { cv::fillPoly(m, std::vector<std::vector<cv::Point>>{arrow(6)}, 255, cv::LINE_AA); });
  c.paint(ACCENT, 255, [&](cv::Mat& m) { cv::fillPoly(m, std::vector<std::vector<cv::Point>>{arrow(0)}, 255, cv::LINE_AA); });
  return c.finish();
}

// The joystick's round base; with `arrow` an arrow from the centre pointing up
// (the element turns it towards the tracked point), else a resting knob.
cv::Mat joystick(bool arrow) {
  Canvas c;
  c.paint(RING, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(62), 255, cv::FILLED); });
  c.paint(BODY, 200, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(56), 255, cv::FILLED); });
  if (arrow) {
    c.paint(ACCENT, 255, [](cv::Mat& m) {
      std::vector<cv::Point> head = {P(64, 8), P(96, 48), P(32, 48)};
      cv::fillConvexPoly(m, head, 255, cv::LINE_AA);
      cv::rectangle(m, P(54, 46), P(74, 84), 255, cv::FILLED);
    });
    c.paint(MARK, 255, [](cv::Mat& m) { cv::circle(m, P(64, 86), S(12), 255, cv::FILLED, cv::LINE_AA); });
  } else {
    c.paint(MARK, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(20), 255, cv::FILLED, cv::LINE_AA); });
    c.paint(ACCENT, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(20), 255, S(4), cv::LINE_AA); });
  }
  return c.finish();
}

// The hand pictures: an upright right hand, palm to the viewer. Each finger
// is a rounded stroke from its knuckle to its tip; a folded finger is a
// short stub over the palm.
struct FingerStroke {
  const char* name;
  cv::Point2d knuckle, tip, folded_tip;
};
const FingerStroke FINGERS[] = {
    {"thumb", {38, 90}, {14, 60}, {30, 78}},
    {"index", {46, 64}, {40, 16}, {46, 52}},
    {"middle", {60, 62}, {60, 10}, {60, 50}},
    {"ring", {74, 64}, {79, 16}, {74, 52}},
    {"pinky", {87, 70}, {98, 32}, {87, 58}},
};
const double FINGER_WIDTH = 13;
const cv::Scalar HAND_SKIN(200, 200, 200);  // pale grey: the fingers' rest look
const cv::Scalar HAND_EDGE(90, 90, 90);
const cv::Scalar FINGER_LIT(40, 190, 250);  // amber: where the pose wants it

// Whether the pointing hand keeps `finger` stretched.
bool points(const FingerStroke& f) { return std::string(f.name) == "thumb" || std::string(f.name) == "index"; }

void finger_stroke(cv::Mat& m, const FingerStroke& f, bool folded, double grow) {
  cv::line(m, P(f.knuckle.x, f.knuckle.y), folded ? P(f.folded_tip.x, f.folded_tip.y) : P(f.tip.x, f.tip.y), 255,
           S(FINGER_WIDTH + grow), cv::LINE_AA);
}

void palm(cv::Mat& m, double grow) {
  cv::rectangle(m, P(36 - grow / 2, 62 - grow / 2), P(94 + grow / 2, 114 + grow / 2), 255, cv::FILLED);
  cv::circle(m, P(40, 100), S(16 + grow / 2), 255, cv::FILLED);
}

cv::Mat hand_base(bool index_only) {
  Canvas c;
  for (double grow : {4.0, 0.0}) {
    c.paint(grow > 0 ? HAND_EDGE : HAND_SKIN, 255, [&](cv::Mat& m) {
      palm(m, grow);
      for (const FingerStroke& f : FINGERS) finger_stroke(m, f, index_only && !points(f), grow);
    });
  }
  return c.finish();
}

cv::Mat lit_finger(const FingerStroke& f, bool index_only) {
  Canvas c;
  c.paint(FINGER_LIT, 255, [&](cv::Mat& m) { finger_stroke(m, f, index_only && !points(f), 0); });
  return c.finish();
}

// Body trigger pictures. A bull's-eye target, lit green when triggered.
cv::Mat body_target(bool lit) {
  Canvas c;
  const cv::Scalar outer = lit ? cv::Scalar(60, 200, 60) : cv::Scalar(50, 50, 210);
  c.paint(outer, 235, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(62), 255, cv::FILLED); });
  c.paint(MARK, 235, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(42), 255, cv::FILLED); });
  c.paint(outer, 235, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(22), 255, cv::FILLED); });
  return c.finish();
}

// A dial choice: "key" shows a key cap with a space bar, "close" a cross.
cv::Mat dial_icon(const std::string& kind, bool lit) {
  Canvas c = button_base();
  const cv::Scalar mark = lit ? ACCENT : MARK;
  if (kind == "key") {
    c.paint(mark, 255, [](cv::Mat& m) { cv::rectangle(m, P(34, 42), P(94, 86), 255, S(5)); });
    c.paint(mark, 255, [](cv::Mat& m) { cv::rectangle(m, P(46, 70), P(82, 76), 255, cv::FILLED); });
  } else {
    c.paint(mark, 255, [](cv::Mat& m) {
      cv::line(m, P(44, 44), P(84, 84), 255, S(9), cv::LINE_AA);
      cv::line(m, P(84, 44), P(44, 84), 255, S(9), cv::LINE_AA);
    });
  }
  return c.finish();
}

// A round lamp: red when idle, green when lit.
cv::Mat lamp(bool lit) {
  Canvas c;
  c.paint(cv::Scalar(40, 40, 40), 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(62), 255, cv::FILLED); });
  const cv::Scalar glow = lit ? cv::Scalar(70, 220, 70) : cv::Scalar(60, 60, 220);
  c.paint(glow, 255, [](cv::Mat& m) { cv::circle(m, P(64, 64), S(50), 255, cv::FILLED); });
  c.paint(MARK, 170, [](cv::Mat& m) { cv::ellipse(m, P(50, 44), {S(14), S(8)}, -30, 0, 360, 255, cv::FILLED); });
  return c.finish();
}

bool write(const std::filesystem::path& path, const cv::Mat& image) {
  std::filesystem::create_directories(path.parent_path());
  if (!cv::imwrite(path.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  std::cout << path.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << "usage: corvane_make_assets [FOLDER]\n\nDraws the images of the view (icons, arrows, buttons) into FOLDER\n"
                 "(default data/assets under the current folder).\n";
    return 0;
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::cerr << "usage: corvane_make_assets [FOLDER]\n";
    return 2;
  }
  std::filesystem::path root = argc > 1 ? argv[1] : "data/assets";
  bool ok = write(root / "common/default_trigger.png", default_trigger());
  for (const char* where : {"default", "top_left", "top_right", "bottom_left", "bottom_right", "center"}) {
    ok = write(root / "window" / (std::string(where) + ".png"), window_icon(where)) && ok;
  }
  for (const char* gesture : {"smiling", "open_mouth", "raise_eyebrows", "fish_face", "turn_left", "turn_right",
                              "tilt_left", "tilt_right"}) {
    const std::filesystem::path folder = root / "facial_gestures";
    ok = write(folder / (std::string(gesture) + ".png"), facial_gesture_icon(gesture, false)) && ok;
    ok = write(folder / (std::string(gesture) + "_triggered.png"), facial_gesture_icon(gesture, true)) && ok;
  }
  ok = write(root / "common/left_arrow.png", tilt_arrow(true)) && ok;
  ok = write(root / "common/right_arrow.png", tilt_arrow(false)) && ok;
  ok = write(root / "common/joystick_deadzone.png", joystick(false)) && ok;
  ok = write(root / "common/joystick_direction.png", joystick(true)) && ok;
  for (bool index_only : {false, true}) {
    const std::filesystem::path folder = root / (index_only ? "index_point" : "open_hand");
    ok = write(folder / "base.png", hand_base(index_only)) && ok;
    for (const FingerStroke& f : FINGERS) {
      ok = write(folder / (std::string(f.name) + ".png"), lit_finger(f, index_only)) && ok;
    }
  }
  const std::filesystem::path body = root / "body_triggers";
  ok = write(body / "target.png", body_target(false)) && ok;
  ok = write(body / "target_triggered.png", body_target(true)) && ok;
  for (const char* kind : {"key", "close"}) {
    ok = write(body / ("dial_" + std::string(kind) + ".png"), dial_icon(kind, false)) && ok;
    ok = write(body / ("dial_" + std::string(kind) + "_triggered.png"), dial_icon(kind, true)) && ok;
  }
  ok = write(body / "light.png", lamp(false)) && ok;
  ok = write(body / "light_triggered.png", lamp(true)) && ok;
  return ok ? 0 : 1;
}
