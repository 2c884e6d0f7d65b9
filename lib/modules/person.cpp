/*
 * Holds one person's parts, each paired with a bit in absent_ that says whether the part was
 * removed. Readers go through require(), which throws when the bit is set, while the part setters
 * go through assign(), which stores the value and clears the bit. merge() and from_dict() are
 * built on those same accessors, so they follow the same rule. Equality, hash and str() read the
 * members directly, so a removed part does not make them throw.
 */
#include "lib/modules/person.h"

#include <functional>

#include "lib/common/errors.h"

namespace corvane {

Person::Person()
    : body_(std::make_shared<Body>()), hands_(std::make_shared<Hands>()), head_(std::make_shared<Head>()) {}

// The enum value is the index, so NAMES must list the fields in the order of Field. There is no
// range check: a value outside the enum would read past the array.
const char* Person::field_name(Field field) {
  static const char* const NAMES[] = {"id", "body", "hands", "head", "speech", "mask"};
  return NAMES[static_cast<int>(field)];
}

// Linear search through field_name(), so both directions share one table. The match is exact and
// case-sensitive.
Person::Field Person::field_from_name(std::string_view name) {
  for (int i = 0; i < FIELD_COUNT; ++i)
    if (name == field_name(static_cast<Field>(i))) return static_cast<Field>(i);
  throw ValueError("Person has no field '" + std::string(name) + "'");
}

void Person::require(Field field) const {
  if (!has(field)) {
    std::string name = field_name(field);
    throw MissingMemberError(name, "'Person' object has no attribute '" + name + "'");
  }
}

const std::optional<long long>& Person::id() const {
  require(Field::id);
  return id_;
}
const BodyPtr& Person::body() const {
  require(Field::body);
  return body_;
}
const HandsPtr& Person::hands() const {
  require(Field::hands);
  return hands_;
}
const HeadPtr& Person::head() const {
  require(Field::head);
  return head_;
}
const std::string& Person::speech() const {
  require(Field::speech);
  return speech_;
}
const std::optional<cv::Mat>& Person::mask() const {
  require(Field::mask);
  return mask_;
}

namespace {
// Null or an empty optional is stored like any other value and still counts as present; absence is
// the bit alone. Returning self lets calls be chained, as in set_id(3).set_speech("hi").
template <class T>
Person& assign(Person& self, std::bitset<Person::FIELD_COUNT>& absent, Person::Field field, T& slot, T value) {
  slot = std::move(value);
  absent.reset(static_cast<size_t>(field));
  return self;
}
}  // namespace

Person& Person::set_id(std::optional<long long> v) { return assign(*this, absent_, Field::id, id_, std::move(v)); }
Person& Person::set_body(BodyPtr v) { return assign(*this, absent_, Field::body, body_, std::move(v)); }
Person& Person::set_hands(HandsPtr v) { return assign(*this, absent_, Field::hands, hands_, std::move(v)); }
Person& Person::set_head(HeadPtr v) { return assign(*this, absent_, Field::head, head_, std::move(v)); }
Person& Person::set_speech(std::string v) { return assign(*this, absent_, Field::speech, speech_, std::move(v)); }
Person& Person::set_mask(std::optional<cv::Mat> v) { return assign(*this, absent_, Field::mask, mask_, std::move(v)); }

// The readers run before each emptiness test, which is why a removed part throws even if its
// stored value is empty. Pointers are tested for null before use. An id of 0 leaves ours alone: 7
// merged with 0 stays 7. Parts are taken over by pointer, so both persons then share the same
// object.
void Person::merge(const Person& other) {
  if (const auto& v = other.id(); v && *v != 0) set_id(v);
  if (const auto& v = other.body(); v && !v->empty()) set_body(v);
  if (const auto& v = other.hands(); v && static_cast<bool>(*v)) set_hands(v);
  if (const auto& v = other.head(); v && !v->empty()) set_head(v);
  if (const auto& v = other.speech(); !v.empty()) set_speech(v);
  if (const auto& v = other.mask(); v.has_value()) set_mask(v);
}

Person Person::from_dict(const Json& data, const Json& named) {
  Json entries = Json::object();
  for (const Json* source : {&data, &named}) {
    if (source->is_null()) continue;
    if (!source->is_object()) throw TypeError("person data must be a mapping, got " + repr_text(*source));
    // `named` comes second in the loop, so its value replaces one from `data` under the same key.
    for (auto it = source->begin(); it != source->end(); ++it) entries[it.key()] = it.value();
  }
  Person person;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    Field field;
    try {
      field = field_from_name(key);
    } catch (const ValueError&) {
      // An unknown key is reported as a wrong argument, so callers see TypeError, not the lookup's
      // ValueError.
      throw TypeError("Person got an unexpected keyword argument '" + key + "'");
    }
    switch (field) {
      case Field::id:
        person.set_id(v.is_null() ? std::nullopt : std::optional<long long>(as_int(v)));
        break;
      case Field::body:
        // An explicit null stores a null pointer, whereas a missing key keeps the empty Body from
        // the constructor.
        person.set_body(v.is_null() ? nullptr : std::make_shared<Body>(Body::from_dict(v)));
        break;
      case Field::hands:
        person.set_hands(v.is_null() ? nullptr : std::make_shared<Hands>(Hands::from_dict(v)));
        break;
      case Field::head:
        person.set_head(v.is_null() ? nullptr : std::make_shared<Head>(Head::from_dict(v)));
        break;
      case Field::speech:
        // Unlike the other fields, speech has no null form, so null is refused here too.
        if (!v.is_string()) throw TypeError("speech must be a text, got " + repr_text(v));
        person.set_speech(v.get<std::string>());
        break;
      case Field::mask:
        if (!v.is_null()) throw TypeError("a mask cannot be given as JSON data");
        person.set_mask(std::nullopt);
        break;
    }
  }
  return person;
}

// Two persons without an id compare equal.
bool Person::operator==(const Person& other) const { return id_ == other.id_; }

// No id hashes to 0, which keeps the hash consistent with equality.
size_t Person::hash() const { return id_ ? std::hash<long long>{}(*id_) : 0; }

std::string Person::str() const {
  // The text is built inside a callback, so a removed part prints "<removed>" and its value is not
  // touched.
  auto opt = [&](Field f, const std::function<std::string()>& fn) { return has(f) ? fn() : std::string("<removed>"); };
  return "Person(id=" + opt(Field::id, [&] { return id_ ? std::to_string(*id_) : std::string("None"); }) +
         ", speech=" + opt(Field::speech, [&] { return speech_; }) +
         ", body=" + opt(Field::body, [&] { return body_ ? body_->str() : std::string("None"); }) +
         ", hands=" + opt(Field::hands, [&] { return hands_ ? hands_->str() : std::string("None"); }) + ")";
}

}  // namespace corvane
