/*
 * Turns two configured part names into one yes or no per frame. The entry is checked once in
 * from_kwargs, and the constructor resolves each name to a Part that stays fixed for the pose's
 * life. On each frame test looks both parts up in the person, picks the pair function that fits
 * them, stores its angle and distance, and compares these with the settings. A part or shoulder
 * that is missing ends the frame with false and leaves the stored measure as it was.
 */
#include "data/poses/plugins/body_points.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::body_points {

namespace {

bool contains(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

// The norm covers all three components, so a difference in depth adds to the distance although the
// angles use x and y alone.
double norm3(const Point& a, const Point& b) { return cv::norm(a - b); }

// The shoulders' midpoint with x and y on the 0..1 scale of the body's frame
// (z, the detector's depth, as the hand measure has always scaled it).
std::optional<Point> shoulders(const Body& body) {
  std::optional<Point> left = body.get("left_shoulder"), right = body.get("right_shoulder");
  std::optional<cv::Size> size = body.frame_size();
  // The size divides below, so a zero or negative one is refused together with a missing shoulder.
  if (!left || !right || !size || size->width <= 0 || size->height <= 0) return std::nullopt;
  const Point sum = *left + *right;
  // Halving the sum gives the midpoint: shoulders at x 200 and 440 in a frame 640 wide give 640 /
  // 2 / 640 = 0.5. The depth is the mean divided by 1000, whatever the frame size.
  return Point(sum[0] / 2 / size->width, sum[1] / 2 / size->height, sum[2] / 2000);
}

std::string required_text(const EntryReader& e, const char* key) {
  const Json* v = e.find(key);
  if (v == nullptr || v->is_null()) throw ValueError("The body points pose needs \"" + std::string(key) + "\": a part name");
  if (!v->is_string()) throw TypeError("The body points pose \"" + std::string(key) + "\" must be a text, not " + repr_text(*v));
  return v->get<std::string>();
}

PoseArgs pose_args(BoundOperation method, Json args) {
  PoseArgs a;
  a.method = method;
  a.args = std::move(args);
  return a;
}

}  // namespace

// The order of the checks decides for names with several words: "left_hand_body" is the body, and
// a hand naming both sides is the left one. A hand without a side gives none, which test can never
// use.
Part part_of(const std::string& name) {
  if (contains(name, "body")) return Part::body;
  if (contains(name, "hand")) {
    if (contains(name, "left")) return Part::left_hand;
    if (contains(name, "right")) return Part::right_hand;
    return Part::none;
  }
  if (contains(name, "head")) return Part::head;
  return Part::none;
}

// The distance is in mean palm lengths, so it does not change as the hands near the camera. Tips
// 0.3 apart with palms of 0.1 and 0.2 give 0.3 * 2 / 0.3 = 2.
std::pair<double, double> _get_hands_dist(const Hand& h1, const Hand& h2) {
  const Point& t1 = h1.index_tip();
  const Point& t2 = h2.index_tip();
  const double palms = h1.distance("middle_base", "wrist") + h2.distance("middle_base", "wrist");
  // The absolute value folds the angle into 0 to 180 degrees, so a second tip above the first and
  // one equally far below it read the same.
  return {std::abs(std::atan2(t2[1] - t1[1], t2[0] - t1[0])), norm3(t1, t2) * 2 / palms};
}

// Unlike the other pairs, this one passes x first to atan2 and keeps the sign. Zero therefore lies
// along the y axis, and the angle runs from -180 to 180 degrees; an interval set for another pair
// does not carry over.
std::optional<std::pair<double, double>> _get_hand_body_dist(const Hand& hand, const Body& body) {
  std::optional<Point> m_b = shoulders(body);
  if (!m_b) return std::nullopt;
  const Point& m_h = hand.palm_center();
  return std::pair{std::atan2(m_h[0] - (*m_b)[0], m_h[1] - (*m_b)[1]), norm3(m_h, *m_b)};
}

// The distance is the plain one between the two points, not divided by a palm length as for two
// hands.
std::pair<double, double> _get_hand_head_dist(const Hand& hand, const Head& head) {
  const Point& m_h = hand.palm_center();
  const Point n = head["nose-tip"];
  return {std::abs(std::atan2(m_h[1] - n[1], m_h[0] - n[0])), norm3(m_h, n)};
}

std::optional<std::pair<double, double>> _get_body_head_dist(const Body& body, const Head& head) {
  std::optional<Point> m_b = shoulders(body);
  if (!m_b) return std::nullopt;
  const Point n = head["nose-tip"];
  return std::pair{std::abs(std::atan2(n[1] - (*m_b)[1], n[0] - (*m_b)[0])), norm3(n, *m_b)};
}

BodyPoint::BodyPoint(Settings s, BoundOperation method, Json args)
    : Pose(pose_args(method, std::move(args))), s_(std::move(s)), part1_(part_of(s_.point1)), part2_(part_of(s_.point2)) {}

std::shared_ptr<BodyPoint> BodyPoint::from_kwargs(const Json& entry) {
  EntryReader e(entry, "body points pose");
  auto [method, args] = Pose::_get_method_and_args(entry);
  Settings s;
  s.point1 = required_text(e, "point1");
  s.point2 = required_text(e, "point2");
  s.threshold_distance = e.required_number("threshold_distance");
  const Json* interval = e.find("interval_angle");
  // Finiteness is checked here because a NaN bound would make every comparison in test false
  // without any message.
  if (interval == nullptr || !interval->is_array() || interval->size() != 2 || !is_number((*interval)[0]) ||
      !is_number((*interval)[1]) || !std::isfinite(as_double((*interval)[0])) ||
      !std::isfinite(as_double((*interval)[1]))) {
    throw ValueError("The body points pose needs \"interval_angle\": two numbers [from, to] in degrees, not " +
                     (interval ? repr_text(*interval) : std::string("nothing")));
  }
  s.interval_angle = {as_double((*interval)[0]), as_double((*interval)[1])};
  return std::make_shared<BodyPoint>(std::move(s), method, std::move(args));
}

TrackedPart BodyPoint::tracked_part() const {
  // Any person: the two parts may come from different landmark modules.
  return TrackedPart::person;
}

namespace {

// The designated part of the person, or null when it is empty this frame.
struct Resolved {
  const Hand* hand = nullptr;
  const Body* body = nullptr;
  const Head* head = nullptr;
  bool usable() const { return hand || body || head; }
};

// The result holds bare pointers into the person's parts, so it must not outlive the person; test
// uses it within one call.
Resolved resolve(const Person& person, Part part) {
  Resolved r;
  switch (part) {
    case Part::body:
      if (const BodyPtr& b = person.body(); b && !b->empty()) r.body = b.get();
      break;
    case Part::left_hand:
    case Part::right_hand: {
      const HandsPtr& hands = person.hands();
      if (hands) {
        const HandPtr& h = part == Part::left_hand ? hands->left() : hands->right();
        if (h && !h->empty()) r.hand = h.get();
      }
      break;
    }
    case Part::head:
      if (const HeadPtr& h = person.head(); h && !h->empty()) r.head = h.get();
      break;
    case Part::none:
      break;
  }
  return r;
}

}  // namespace

bool BodyPoint::test(const PersonPtr& person) {
  const Resolved p1 = resolve(*person, part1_);
  const Resolved p2 = resolve(*person, part2_);
  if (!p1.usable() || !p2.usable()) return false;
  // The words are searched again here, independently of part_of. A name such as "hand_body"
  // resolves to the body but takes a hand branch, where the pointer checks turn it into false
  // instead of a null access.
  const bool hand1 = contains(s_.point1, "hand"), hand2 = contains(s_.point2, "hand");
  const bool body1 = contains(s_.point1, "body"), body2 = contains(s_.point2, "body");
  const bool head1 = contains(s_.point1, "head"), head2 = contains(s_.point2, "head");
  std::optional<std::pair<double, double>> measure;
  if (hand1 && hand2) {
    if (!p1.hand || !p2.hand) return false;
    measure = _get_hands_dist(*p1.hand, *p2.hand);
  } else if ((hand1 && body2) || (body1 && hand2)) {
    // The names may come in either order; h and b put them into the order the measure expects, so
    // swapping point1 and point2 gives the same angle.
    const Resolved& h = hand1 ? p1 : p2;
    const Resolved& b = hand1 ? p2 : p1;
    if (!h.hand || !b.body) return false;
    measure = _get_hand_body_dist(*h.hand, *b.body);
    if (!measure) return false;  // a shoulder missing
  } else if ((hand1 && head2) || (head1 && hand2)) {
    const Resolved& h = hand1 ? p1 : p2;
    const Resolved& d = hand1 ? p2 : p1;
    if (!h.hand || !d.head) return false;
    measure = _get_hand_head_dist(*h.hand, *d.head);
  } else if ((body1 && head2) || (head1 && body2)) {
    const Resolved& b = body1 ? p1 : p2;
    const Resolved& d = body1 ? p2 : p1;
    if (!b.body || !d.head) return false;
    measure = _get_body_head_dist(*b.body, *d.head);
    if (!measure) return false;
  }
  // The pair is (angle, distance), and the tie must keep that order. Two bodies or two heads match
  // no branch and leave both fields at their initial 0.
  if (measure) std::tie(angle_, distance_) = *measure;
  // An interval of [80, 100] becomes about 1.396 to 1.745, so a right angle of 1.571 passes. The
  // range does not wrap at 180 degrees, and a distance equal to the threshold does not count.
  const double low = s_.interval_angle.first * M_PI / 180, high = s_.interval_angle.second * M_PI / 180;
  return distance_ > s_.threshold_distance && low <= angle_ && angle_ <= high;
}

}  // namespace corvane::plugins::body_points
