#include "lib/drivers/base/args.h"

#include "lib/common/errors.h"
#include "lib/drivers/base/driver.h"

namespace corvane {

std::string type_name_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "bytes";
  }
}

ArgReader::ArgReader(const Driver& self, const std::string& op, const Json& args)
    : ArgReader(self.class_name() + "." + op + "()", args) {}

ArgReader::ArgReader(std::string label, const Json& args) : label_(std::move(label)), args_(&args) {
  if (args.is_null()) {
    args_ = &empty_;
  } else if (!args.is_array()) {
    throw TypeError(label_ + " arguments must be a list, not '" + type_name_of(args) + "'");
  }
}

const Json* ArgReader::next(const char* name, bool required) {
  ++declared_;
  if (required) ++required_;
  if (pos_ < size()) return &(*args_)[pos_++];
  if (required) throw TypeError(label_ + " missing required positional argument: '" + name + "'");
  return nullptr;
}

void ArgReader::type_error(const char* name, const char* expected, const Json& got) const {
  throw TypeError(label_ + " argument '" + name + "' must be " + expected + ", not '" + type_name_of(got) + "'");
}

const Json& ArgReader::value(const char* name) { return *next(name, true); }

std::string ArgReader::text(const char* name) {
  const Json& v = *next(name, true);
  if (!v.is_string()) type_error(name, "str", v);
  return v.get<std::string>();
}

namespace {

void check_range(const ArgReader& r, const char* name, const Json& v, const Range& range) {
  if (!range.contains(as_double(v))) {
    throw ValueError(r.label() + " argument '" + name + "' must be " + range.text() + ", not " + repr_text(v));
  }
}

double read_number(const ArgReader& r, const char* name, const Json& v, const Range& range) {
  if (!is_number(v)) r.type_error(name, "a number", v);
  check_range(r, name, v, range);
  return as_double(v);
}

long long read_integer(const ArgReader& r, const char* name, const Json& v, const Range& range) {
  if (!is_number(v)) r.type_error(name, "int", v);
  // The range first: a count beyond every integer is out of range, not of the wrong type.
  check_range(r, name, v, range);
  try {
    return as_int(v);
  } catch (const TypeError&) {
    r.type_error(name, "int", v);
  }
}

}  // namespace

double ArgReader::number(const char* name, const Range& range) {
  return read_number(*this, name, *next(name, true), range);
}

long long ArgReader::integer(const char* name, const Range& range) {
  return read_integer(*this, name, *next(name, true), range);
}

Json ArgReader::value(const char* name, const Json& fallback) {
  const Json* v = next(name, false);
  return v ? *v : fallback;
}

double ArgReader::number(const char* name, double fallback, const Range& range) {
  const Json* v = next(name, false);
  return v ? read_number(*this, name, *v, range) : fallback;
}

long long ArgReader::integer(const char* name, long long fallback, const Range& range) {
  const Json* v = next(name, false);
  return v ? read_integer(*this, name, *v, range) : fallback;
}

Json ArgReader::rest(const char* name) {
  variadic_ = true;
  Json out = Json::array();
  while (pos_ < size()) out.push_back((*args_)[pos_++]);
  return out;
}

std::vector<std::string> ArgReader::texts(const char* name) {
  variadic_ = true;
  std::vector<std::string> out;
  for (; pos_ < size(); ++pos_) {
    const Json& v = (*args_)[pos_];
    if (!v.is_string()) {
      throw TypeError(label_ + " argument " + std::to_string(pos_ + 1) + " ('" + name + "') must be str, not '" +
                      type_name_of(v) + "'");
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

void ArgReader::done() const {
  if (variadic_ || pos_ >= size()) return;
  std::string given = std::to_string(size()) + (size() == 1 ? " was given" : " were given");
  std::string takes;
  if (required_ == declared_) {
    takes = std::to_string(declared_) + (declared_ == 1 ? " positional argument" : " positional arguments");
  } else {
    takes = "from " + std::to_string(required_) + " to " + std::to_string(declared_) + " positional arguments";
  }
  throw TypeError(label_ + " takes " + takes + " but " + given);
}

}  // namespace corvane
