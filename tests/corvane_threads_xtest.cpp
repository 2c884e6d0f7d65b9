// The engine program's threads, as top -H, ps -L and a debugger show them: the
// real program in the shipped nose mode on a replayed camera under a real X
// server (Xvfb), its threads read from /proc while it runs.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <map>

#include "support/engine_program.h"
#include "support/face_frames.h"
#include "support/proc_threads.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace std::chrono_literals;

std::string names_text(const std::map<std::string, int>& names) {
  std::string text;
  for (const auto& [name, count] : names) text += "\"" + name + "\" x" + std::to_string(count) + " ";
  return text;
}

// Each of the engine's threads is named for its work, and no two share a
// name: a thread that is not named starts with the name of the thread that
// started it (the program's, "corvane", for the main thread's), so a helper
// left unnamed, such as a library's worker pool, shows as a second one.
TEST(EngineThreads, EveryThreadOfTheRunningEngineCarriesANameOfItsOwn) {
  ::Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "run under xvfb-run";
  XCloseDisplay(dpy);
  ReplayedEngine engine(parse_json(R"({"speech": {"enabled": false}, "view": {"window_position": [0, 0]}})"));
  // Pictures rather than a video: a video decoder's threads belong to the replay, not to the engine.
  const std::filesystem::path pictures = engine.dir() / "camera";
  std::filesystem::create_directories(pictures);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(cv::imwrite((pictures / ("frame" + std::to_string(i) + ".png")).string(), face_frame({4 * i, 0})));
  }
  std::string why;
  ASSERT_TRUE(engine.start(pictures, "camera", &why)) << why;

  // The pools, the capture thread and the face model's helper, once frames flow.
  const std::vector<std::string> expected = {"corvane",   "capture",   "modules 1", "modules 2", "actions 1",
                                             "actions 2", "actions 3", "actions 4", "actions 5", "compute 1"};
  std::map<std::string, int> names;
  auto all_there = [&] {
    for (const std::string& name : expected)
      if (!names.count(name)) return false;
    return true;
  };
  for (const auto give_up = std::chrono::steady_clock::now() + 60s;
       !all_there() && std::chrono::steady_clock::now() < give_up && engine.child().running();
       std::this_thread::sleep_for(50ms)) {
    names = thread_names(engine.child().pid());
  }
  EXPECT_TRUE(all_there()) << names_text(names) << engine.child().err();
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "\"" << name << "\" in " << names_text(names);

  engine.child().signal(SIGINT);
  EXPECT_EQ(engine.child().wait(30s), 0) << engine.child().out() << engine.child().err();
}

}  // namespace
}  // namespace corvane
