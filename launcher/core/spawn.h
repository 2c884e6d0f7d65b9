#pragma once
// Starts the engine as a process of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace brelia {

// The engine, started with no arguments, the launcher's environment and
// working folder, no descriptors beyond standard input, output and error, and
// default signal handling, without waiting for it. Its standard error goes
// through the launcher: every byte is passed on to the launcher's own standard
// error at once, and the last ones are kept, so that an engine that stops
// right after its start (a file that does not parse, a missing camera) is
// reported in a box, also when no terminal shows its output.
class EngineProcess {
 public:
  // An engine that ends with an error within this time after its start is one
  // that did not start.
  static constexpr std::chrono::milliseconds START_WATCH{5000};

  EngineProcess() = default;
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess();

  // 0, or the error number of the failed start.
  int Start(const std::filesystem::path& program);

  // Waits until the engine ends or `watch` has passed, passing its standard
  // error on. Gives the message for an engine that ended with an error (a
  // non-zero exit code or a signal) in that time, with the end of what it
  // wrote; empty when it still runs, ended with code 0, or was not started,
  // and on every call after the first.
  std::string WatchStart(std::chrono::milliseconds watch = START_WATCH);

  // Passes its standard error on until the engine closes it, which it does
  // when it ends, and waits for its end: the launcher stays until then, so
  // that the engine never writes into a pipe nobody reads.
  void RelayToEnd();

  pid_t pid() const { return pid_; }

 private:
  // Passes on what is there, waiting at most `timeout_ms` (-1: until some
  // comes): 1 when some came, 0 when none, -1 at the end of the output.
  int relay(int timeout_ms);

  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the engine's standard error
  int pidfd_ = -1;   // readable once the engine has ended
  bool watched_ = false;
  bool reaped_ = false;
  std::string tail_;
};

}  // namespace brelia
