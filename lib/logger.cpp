/*
 * Keeps a registry of named loggers, the engine logger and its children, and delivers records to
 * handlers or to standard error. log takes the first level and then all the handlers found on the
 * way from a logger to its root. The registry, each logger and the output streams have separate
 * mutexes, and handlers are called with none of them held.
 */
#include "lib/logger.h"

#include <cstdio>
#include <map>

namespace corvane {

namespace {

std::mutex& registry_mutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::unique_ptr<Logger>>& registry() {
  static std::map<std::string, std::unique_ptr<Logger>> loggers;
  return loggers;
}

std::mutex& stream_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void Logger::set_level(std::optional<LogLevel> level) {
  std::lock_guard<std::mutex> lock(mu_);
  level_ = level;
}

std::optional<LogLevel> Logger::level() const {
  std::lock_guard<std::mutex> lock(mu_);
  return level_;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_.push_back(std::move(handler));
}

void Logger::remove_handlers() {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_.clear();
}

size_t Logger::handler_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handlers_.size();
}

void Logger::log(LogLevel level, const std::string& message) {
  // The first level set on the way up decides; with none, warning.
  LogLevel threshold = LogLevel::WARNING;
  for (const Logger* l = this; l != nullptr; l = l->parent_) {
    if (auto lv = l->level()) {
      threshold = *lv;
      break;
    }
  }
  if (static_cast<int>(level) < static_cast<int>(threshold)) return;
  std::vector<std::shared_ptr<LogHandler>> handlers;
  // Each mutex is held just long enough to copy the shared pointers. emit then runs unlocked, so a
  // handler may itself log, and one removed meanwhile stays alive until the call ends.
  for (const Logger* l = this; l != nullptr; l = l->parent_) {
    std::lock_guard<std::mutex> lock(l->mu_);
    handlers.insert(handlers.end(), l->handlers_.begin(), l->handlers_.end());
  }
  if (handlers.empty()) {
    // Without handlers a lower level does not help: an INFO record that passes a DEBUG threshold
    // is still dropped here.
    if (static_cast<int>(level) >= static_cast<int>(LogLevel::WARNING)) {
      std::lock_guard<std::mutex> lock(stream_mutex());
      std::fputs((message + "\n").c_str(), stderr);
      std::fflush(stderr);
    }
    return;
  }
  for (auto& h : handlers) h->emit(level, name_, message);
}

Logger& engine_logger() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto& slot = registry()[CX_LOGGER_NAME];
  if (!slot) slot = std::make_unique<Logger>(CX_LOGGER_NAME, nullptr);
  return *slot;
}

Logger& get_logger(const std::string& filename) {
  // The engine logger must be fetched before the registry is locked, because engine_logger locks
  // the same non-recursive mutex.
  Logger& parent = engine_logger();
  std::lock_guard<std::mutex> lock(registry_mutex());
  std::string name = std::string(CX_LOGGER_NAME) + "." + filename;
  auto& slot = registry()[name];
  if (!slot) slot = std::make_unique<Logger>(name, &parent);
  return *slot;
}

Logger& logger_config(const std::string& /*file_name*/) {
  Logger& logger = engine_logger();
  // Only the engine logger is reset; child loggers keep their own handlers and levels.
  logger.remove_handlers();
  logger.set_level(std::nullopt);
  return logger;
}

void logger_stop() {
  std::vector<std::shared_ptr<LogHandler>> handlers;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    // Handlers stay attached afterwards, and one shared by two loggers is flushed and closed
    // twice.
    for (auto& [name, logger] : registry()) {
      std::lock_guard<std::mutex> l(logger->mu_);
      handlers.insert(handlers.end(), logger->handlers_.begin(), logger->handlers_.end());
    }
  }
  for (auto& h : handlers) {
    h->flush();
    h->close();
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

void print_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(stream_mutex());
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace corvane
