/*
 * Checks that named loggers hang below one engine logger: set-up clears its handlers, warnings and
 * errors then go to standard error, and a handler attached at the top receives a child's messages.
 */
#include "lib/logger.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

class Recorder : public LogHandler {
 public:
  void emit(LogLevel, const std::string&, const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

TEST(Logging, ChildLoggersFallBackToStandardErrorFromWarningUp) {
  Logger& camera = get_logger("lib.camera");
  EXPECT_EQ(&camera, &get_logger("lib.camera"));
  EXPECT_EQ(camera.name(), "corvane.lib.camera");

  engine_logger().add_handler(std::make_shared<Recorder>());
  logger_config("ignored/logging/CX_logs.log");
  EXPECT_EQ(engine_logger().handler_count(), 0u) << "set-up removes handlers attached before";

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  camera.info("Camera initialised");
  camera.debug("details");
  camera.warning("Failed to play audio data: no device");
  engine_logger().error("bad");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to play audio data: no device\nbad\n");

  auto recorder = std::make_shared<Recorder>();
  engine_logger().add_handler(recorder);
  // No level is set on the child here, so its debug message passes by the engine's level and
  // reaches the engine's recorder.
  engine_logger().set_level(LogLevel::DEBUG);
  camera.debug("now kept");
  EXPECT_EQ(recorder->lines, std::vector<std::string>{"now kept"});
  // Loggers are shared by name, so the recorder is removed again before later tests.
  logger_config();
}

}  // namespace
}  // namespace corvane
