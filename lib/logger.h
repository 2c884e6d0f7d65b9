#pragma once
// The engine logger "corvane" and one child logger per unit ("corvane.lib.camera").
// As the start-up sets it up, no logger has a handler or a level: records
// below warning are dropped, and warnings and errors reach standard error as
// their bare message text, one line each. Console lines of the units
// (status lines, camera messages) go through print_line.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline constexpr const char* CX_LOGGER_NAME = "corvane";

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Where records go when a logger in the chain has handlers.
class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual void emit(LogLevel level, const std::string& logger_name, const std::string& message) = 0;
  virtual void flush() {}
  virtual void close() {}
};

class Logger {
 public:
  Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

  const std::string& name() const { return name_; }
  void set_level(std::optional<LogLevel> level);
  std::optional<LogLevel> level() const;
  void add_handler(std::shared_ptr<LogHandler> handler);
  void remove_handlers();
  size_t handler_count() const;

  void log(LogLevel level, const std::string& message);
  void debug(const std::string& m) { log(LogLevel::DEBUG, m); }
  void info(const std::string& m) { log(LogLevel::INFO, m); }
  void warning(const std::string& m) { log(LogLevel::WARNING, m); }
  void error(const std::string& m) { log(LogLevel::ERROR, m); }
  void critical(const std::string& m) { log(LogLevel::CRITICAL, m); }

 private:
  friend void logger_stop();
  std::string name_;
  Logger* parent_;
  mutable std::mutex mu_;
  std::optional<LogLevel> level_;
  std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// Sets the engine logger up: removes its handlers and leaves its level unset.
// The engine writes no log file; `file_name` is accepted and not used.
Logger& logger_config(const std::string& file_name = "");

// The child logger "corvane." + `filename`; the same object on every call.
Logger& get_logger(const std::string& filename);
Logger& engine_logger();

// Flushes and closes every handler of every logger.
void logger_stop();

// Writes one console line to standard output and flushes it; safe from any thread.
void print_line(const std::string& line);

}  // namespace corvane
