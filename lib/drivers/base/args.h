#pragma once
// Reading the positional arguments of a driver operation call. Mode-file
// actions pass their "args" list positionally; every operation table invoker
// reads it through ArgReader, so a wrong count or type fails the same way
// everywhere: a TypeError that names the operation, before anything happens.
//
//   ArgReader a(self, "combo", args);
//   std::string key = a.text("key");
//   long long times = a.integer("times");
//   double interval = a.number("interval", 0.3);
//   a.done();

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/common/range.h"

namespace corvane {

class Driver;

// The ranges of the driver arguments that make an operation wait or repeat.
// A wait is bounded because it blocks an action worker (and a held key or
// button stays down) for all of it: an hour is far beyond any timed hold or
// pause a mode needs. A count is bounded so that one action cannot queue
// clicks for hours. 0 or less stays allowed: no wait, nothing repeated.
inline constexpr Range WAIT_SECONDS = {-std::numeric_limits<double>::infinity(), 3600};
inline constexpr Range REPEAT_COUNT = {-std::numeric_limits<double>::infinity(), 1000};

// The type name of a value as the engine's messages show it:
// 'NoneType', 'bool', 'int', 'float', 'str', 'list', 'dict'.
std::string type_name_of(const Json& value);

class ArgReader {
 public:
  // `op` is the operation's name; messages call it "<Class>.<op>()". `args` is
  // the positional list; null counts as no arguments, anything else that is
  // not a list is a TypeError.
  ArgReader(const Driver& self, const std::string& op, const Json& args);
  ArgReader(std::string label, const Json& args);
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  size_t size() const { return args_->size(); }
  // Arguments not read yet.
  size_t remaining() const { return size() - pos_; }

  // Required arguments, in order. Numbers must lie in `range` (any finite
  // number by default): ValueError "<Class>.<op>() argument '<name>' must be
  // <range>, not <value>" otherwise, before anything happens.
  const Json& value(const char* name);
  std::string text(const char* name);
  double number(const char* name, const Range& range = {});     // int or float; bool is refused
  long long integer(const char* name, const Range& range = {});  // int, or a float without fraction

  // Optional arguments: the fallback when the list has ended.
  Json value(const char* name, const Json& fallback);
  double number(const char* name, double fallback, const Range& range = {});
  long long integer(const char* name, long long fallback, const Range& range = {});

  // All remaining arguments (a variadic parameter).
  Json rest(const char* name);
  std::vector<std::string> texts(const char* name);

  // Throws TypeError when arguments are left over.
  void done() const;

  // "<Class>.<op>()", for messages of the caller's own.
  const std::string& label() const { return label_; }
  // A TypeError for argument `name` of this call.
  [[noreturn]] void type_error(const char* name, const char* expected, const Json& got) const;

 private:
  const Json* next(const char* name, bool required);

  std::string label_;
  Json empty_ = Json::array();
  const Json* args_;
  size_t pos_ = 0;
  size_t required_ = 0;
  size_t declared_ = 0;
  bool variadic_ = false;
};

}  // namespace corvane
