#pragma once
// The threads of a process as the kernel shows them (/proc/<pid>/task): each
// one's name, scheduler state and CPU time, and the process's own CPU time.
// Tests read names and states; benchmarks read CPU time over a window.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

struct ThreadStat {
  pid_t tid = 0;
  std::string name;       // the kernel's name (comm), at most 15 characters
  char state = '?';       // R running, S sleeping, D waiting on a device, ...
  double cpu_seconds = 0;  // user and system time
};

namespace proc_detail {

inline double ticks_to_seconds(unsigned long long ticks) {
  static const long per_second = sysconf(_SC_CLK_TCK);
  return static_cast<double>(ticks) / static_cast<double>(per_second > 0 ? per_second : 100);
}

// A line of a stat file: "tid (name) state ... utime stime ...". The name is in
// parentheses and may hold spaces or parentheses, so it ends at the last ')'.
inline std::optional<ThreadStat> parse_stat(const std::string& line) {
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ThreadStat s;
  s.tid = static_cast<pid_t>(std::stol(line.substr(0, open)));
  s.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields from the state on: state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15).
  std::vector<std::string> fields;
  while (fields.size() < 13 && rest >> field) fields.push_back(field);
  if (fields.size() < 13) return std::nullopt;
  s.state = fields[0].empty() ? '?' : fields[0][0];
  s.cpu_seconds = ticks_to_seconds(std::stoull(fields[11]) + std::stoull(fields[12]));
  return s;
}

inline std::optional<ThreadStat> read_stat(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;  // the thread or process has just ended
  return parse_stat(line);
}

}  // namespace proc_detail

// Every thread of `pid` (this process by default) now.
inline std::vector<ThreadStat> process_threads(pid_t pid = getpid()) {
  std::vector<ThreadStat> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    if (auto s = proc_detail::read_stat(task.path() / "stat")) out.push_back(*s);
  }
  return out;
}

// The CPU time of the whole process (every thread, ended ones included).
inline std::optional<double> process_cpu_seconds(pid_t pid) {
  auto s = proc_detail::read_stat("/proc/" + std::to_string(pid) + "/stat");
  if (!s) return std::nullopt;
  return s->cpu_seconds;
}

// How many threads of `pid` carry each name.
inline std::map<std::string, int> thread_names(pid_t pid = getpid()) {
  std::map<std::string, int> names;
  for (const ThreadStat& t : process_threads(pid)) ++names[t.name];
  return names;
}

// How many times thread `tid` of this process has gone to sleep of its own
// accord (voluntary_ctxt_switches of /proc/self/task/<tid>/status).
inline std::optional<long long> voluntary_switches(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
  }
  return std::nullopt;
}

// The threads of this process named `name`.
inline std::vector<pid_t> threads_named(const std::string& name) {
  std::vector<pid_t> out;
  for (const ThreadStat& t : process_threads())
    if (t.name == name) out.push_back(t.tid);
  return out;
}

// Whether the threads `tids` of this process wait without waking: each is
// seen asleep within `settle` (a short spin after work is allowed), and then
// none goes to sleep again over `spell`, as a thread that polls with a timeout
// would, nor runs, as one that spins would. Empty when they do; otherwise what
// a thread did instead. A thread blocked on a condition variable passes on
// any machine, however loaded; `spell` only sets how slow a poll is caught.
inline std::string sleep_without_waking(const std::vector<pid_t>& tids,
                                        std::chrono::milliseconds settle = std::chrono::seconds(10),
                                        std::chrono::milliseconds spell = std::chrono::milliseconds(300)) {
  auto state_of = [](pid_t tid) {
    auto s = proc_detail::read_stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    return s ? s->state : '?';
  };
  const auto give_up = std::chrono::steady_clock::now() + settle;
  for (pid_t tid : tids) {
    while (state_of(tid) != 'S') {
      if (std::chrono::steady_clock::now() > give_up) {
        return "thread " + std::to_string(tid) + " never slept (state " + state_of(tid) + ")";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::map<pid_t, long long> before;
  for (pid_t tid : tids) before[tid] = voluntary_switches(tid).value_or(-1);
  std::this_thread::sleep_for(spell);
  for (pid_t tid : tids) {
    const long long after = voluntary_switches(tid).value_or(-1);
    if (after != before[tid]) {
      return "thread " + std::to_string(tid) + " woke " + std::to_string(after - before[tid]) + " times in " +
             std::to_string(spell.count()) + " ms without work";
    }
    if (state_of(tid) != 'S') return "thread " + std::to_string(tid) + " is awake without work";
  }
  return {};
}

}  // namespace corvane::testing
