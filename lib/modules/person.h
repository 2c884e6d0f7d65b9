#pragma once
// One tracked person in one frame. Every part is present from construction;
// a part can be removed (the processor's probe persons), and reading a removed
// part throws MissingMemberError, which is how module selection learns which
// landmark module an event needs.

#include <opencv2/core.hpp>

#include <bitset>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/modules/body/body.h"
#include "lib/modules/hands/hands.h"
#include "lib/modules/head/head.h"

namespace corvane {

class Person {
 public:
  // Declaration order; merge and from_dict walk the fields in this order.
  enum class Field { id = 0, body, hands, head, speech, mask };
  static constexpr int FIELD_COUNT = 6;

  // Every part present: no id, empty body and head, two empty hands, speech "",
  // no mask. Each person gets parts of its own.
  Person();

  // Readers. Each throws MissingMemberError when the part was removed. A part
  // pointer may be null where a builder gave none explicitly.
  const std::optional<long long>& id() const;
  const BodyPtr& body() const;
  const HandsPtr& hands() const;
  const HeadPtr& head() const;
  const std::string& speech() const;
  const std::optional<cv::Mat>& mask() const;

  // Writers; each makes its part present again.
  Person& set_id(std::optional<long long> v);
  Person& set_body(BodyPtr v);
  Person& set_hands(HandsPtr v);
  Person& set_head(HeadPtr v);
  Person& set_speech(std::string v);
  Person& set_mask(std::optional<cv::Mat> v);

  // When the camera captured the frame this person was seen in (monotonic
  // seconds; the processor stamps every person of a frame before the poses
  // judge it). None for a person built by hand. Not a part: merge and
  // from_dict leave it alone.
  const std::optional<double>& frame_time() const { return frame_time_; }
  Person& set_frame_time(std::optional<double> seconds) {
    frame_time_ = seconds;
    return *this;
  }

  void remove(Field field) { absent_.set(static_cast<size_t>(field)); }
  // By field name; ValueError for a name that is no field.
  void remove(std::string_view name) { remove(field_from_name(name)); }
  bool has(Field field) const { return !absent_.test(static_cast<size_t>(field)); }

  // Takes over, field by field in declaration order, every part of `other`
  // that is not empty (a set with points, hands with a hand holding points, a
  // non-empty phrase, an id other than 0, any mask). A removed part of `other`
  // throws MissingMemberError; the fields before it stay merged.
  void merge(const Person& other);

  // Builds a person from raw data: `data` (a JSON object or null) with the
  // entries of `named` written over it. "body" and "head" are mappings of name
  // to [x, y, z], "hands" a mapping with "left"/"right"; null keeps a part
  // none. "mask" cannot be carried by JSON and must be null. An entry naming
  // no field throws TypeError.
  static Person from_dict(const Json& data = nullptr, const Json& named = nullptr);

  static Field field_from_name(std::string_view name);
  static const char* field_name(Field field);

  // Equality and hash by id alone.
  bool operator==(const Person& other) const;
  size_t hash() const;

  // Person(id=..., speech=..., body=..., hands=...)
  std::string str() const;

 private:
  void require(Field field) const;

  std::optional<long long> id_;
  BodyPtr body_;
  HandsPtr hands_;
  HeadPtr head_;
  std::string speech_;
  std::optional<cv::Mat> mask_;
  std::bitset<FIELD_COUNT> absent_;
  std::optional<double> frame_time_;
};

using PersonPtr = std::shared_ptr<Person>;

// The people of one frame: person key (the id, or the position in a module's
// list) to person, in the order the keys were first added.
using People = std::vector<std::pair<long long, PersonPtr>>;

}  // namespace corvane
