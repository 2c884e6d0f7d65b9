#pragma once
// The engine's one exception hierarchy. Message texts are the system's own and
// are passed in by the raiser; these types only carry the kind of failure.

#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

// Base of every engine error.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A general runtime failure (configuration conflict, pool shut down, ...).
class RuntimeError : public Error {
 public:
  using Error::Error;
};

// A value of the right type but an unusable content (bad setting, bad argument).
class ValueError : public Error {
 public:
  using Error::Error;
};

// A value of the wrong type (an action argument that is not a number, ...).
class TypeError : public Error {
 public:
  using Error::Error;
};

// A lookup by key that found nothing. `key()` names what was looked up.
class KeyError : public Error {
 public:
  explicit KeyError(std::string key) : Error("'" + key + "'"), key_(std::move(key)) {}
  KeyError(std::string key, const std::string& message) : Error(message), key_(std::move(key)) {}
  const std::string& key() const noexcept { return key_; }

 private:
  std::string key_;
};

// A landmark set asked by item lookup for a point it does not hold.
// Kept apart from MissingMemberError: module selection must not take it as a
// sign that a landmark module is needed.
class MissingPointError : public KeyError {
 public:
  using KeyError::KeyError;
};

// A member that an object does not have was read: a part removed from a
// person, or a name that is neither a stored point nor a measure of a set.
// The processor's module probe catches exactly this kind.
class MissingMemberError : public Error {
 public:
  explicit MissingMemberError(std::string member)
      : Error("missing member '" + member + "'"), member_(std::move(member)) {}
  MissingMemberError(std::string member, const std::string& message)
      : Error(message), member_(std::move(member)) {}
  const std::string& member() const noexcept { return member_; }

 private:
  std::string member_;
};

// A sequence index outside its range.
class IndexError : public Error {
 public:
  using Error::Error;
};

// A division whose divisor is zero, where the engine's arithmetic must fail
// instead of producing an infinity.
class ZeroDivisionError : public Error {
 public:
  using Error::Error;
};

// An operating-system or file failure (missing file, unreadable, no access).
class OSError : public Error {
 public:
  using Error::Error;
};

// A file that should exist does not.
class FileNotFoundError : public OSError {
 public:
  using OSError::OSError;
};

// Malformed JSON text. `line` and `column` are 1-based.
class JsonParseError : public ValueError {
 public:
  JsonParseError(const std::string& message, int line, int column)
      : ValueError(message), line_(line), column_(column) {}
  int line() const noexcept { return line_; }
  int column() const noexcept { return column_; }

 private:
  int line_;
  int column_;
};

// An operation that a class declares but does not provide.
class NotImplementedError : public Error {
 public:
  using Error::Error;
};

// A factory was given a mode entry that would do nothing; the loader skips it.
class PoseEmptyError : public Error {
 public:
  using Error::Error;
};

// The touch driver's errors: the system refused to initialise touch injection
// or to take a frame; a move while no contact is down. Neither is a kind of the other.
class InjectionFailed : public Error {
 public:
  using Error::Error;
};
class NoActiveTouchPoints : public Error {
 public:
  using Error::Error;
};

// A platform service (display, device, library) that is not available here.
class UnavailableError : public Error {
 public:
  using Error::Error;
};

// Inside a catch block: throws the error being handled again, as the same
// kind, with `where` and ": " before its message, so that an error met deep
// in a loader tells the user which file, entry and key it came from. Errors
// from outside the engine's hierarchy continue as RuntimeError; PoseEmptyError
// (a signal to the loaders, not a failure) and non-standard throws continue
// unchanged.
[[noreturn]] void rethrow_with_context(const std::string& where);

// Runs `fn`; an error it throws continues with `where` before its message.
template <class F>
decltype(auto) with_context(const std::string& where, F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    rethrow_with_context(where);
  }
}

}  // namespace corvane
