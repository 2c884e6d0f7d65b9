#pragma once
// Bounds a wait that would hang if the code under test were wrong: the body
// runs on a thread of its own; when it has not finished within the limit the
// test process ends with a message, since a hung thread cannot be recovered.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <thread>

namespace corvane::testing {

inline void must_finish(const char* what, const std::function<void()>& body,
                        std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::promise<std::exception_ptr> done;
  std::future<std::exception_ptr> result = done.get_future();
  std::thread runner([&] {
    try {
      body();
      done.set_value(nullptr);
    } catch (...) {
      done.set_value(std::current_exception());
    }
  });
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  if (std::exception_ptr error = result.get()) std::rethrow_exception(error);
}

}  // namespace corvane::testing
