#pragma once
// The message of the error of type E that `f` throws; a test failure (and an
// empty text) when it throws none.
#include <gtest/gtest.h>

#include <string>

namespace corvane::testing {

template <class E, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error of the expected type";
  return "";
}

}  // namespace corvane::testing
