// The engine program on a real X server (Xvfb), reloading its configuration
// with R typed into its window while the file is broken in each way an editor,
// a half-done save or a careless hand leaves it: every failed reload says what
// is wrong, and the engine keeps running; repaired, the same key reloads, and
// Esc still ends it cleanly with the configuration intact.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/common/json.h"
#include "support/subprocess.h"
#include "support/x11.h"

namespace corvane {
namespace {

using namespace corvane::testing;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Waits until standard output holds `what` at least `times` times; false after 30 s.
bool wait_for_count(Child& child, const std::string& what, size_t times) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (count_of(child.out(), what) >= times) return true;
    if (!child.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(EngineOnXServer, AReloadOfABrokenConfigurationKeepsTheEngineRunningItsMode) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  EngineInstall engine;
  const std::string good = with_person_model(
      R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}, "marker": 1})");
  engine.write_data(good);
  const std::filesystem::path config = engine.data() / "config.json";
  // A mode whose nose box cannot be drawn: refused when it is built.
  write_file(engine.data() / "modes/huge_box.json",
             R"({"poses": [{"file": "nose_tracking_event.py", "nose_tracking_mode": "MOUSE_DIRECT", "box_size": 1e308}]})");
  write_file(engine.data() / "modes/second.json", R"({"config": {}, "poses": [], "gestures": [], "gui": []})");
  // 5 MB of one object's keys: refused by its size, while the frame loop goes on answering keys.
  std::string huge = R"({"poses": [], "config": {)";
  for (int i = 0; huge.size() < 5000000; ++i) huge += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  huge += "\"end\": 0}}";
  write_file(engine.data() / "modes/huge_file.json", huge);

  TempDir out;
  Child child(engine.bin() / "corvane", {}, engine.dir().path(), {"QT_QPA_PLATFORM="}, out.path());
  ASSERT_TRUE(child.wait_for_output("[CX Started]\n")) << child.out() << child.err();
  const std::string window = find_engine_window();
  ASSERT_FALSE(window.empty()) << "no visible window";
  auto press_reload = [&] { std::system(("xdotool windowfocus --sync " + window + " key shift+r").c_str()); };

  const Json good_json = parse_json(good);
  auto with = [&](const char* key, const Json& value) {
    Json changed = good_json;
    changed[key] = value;
    return changed.dump();
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* says;
  };
  auto text = [&](std::string t) { return [&, t] { write_file(config, t); }; };
  const std::vector<Case> cases = {
      {"empty", text(""), "Could not reload the configuration: "},
      {"truncated", text(good.substr(0, good.size() / 2)), "Could not reload the configuration: "},
      {"deleted", [&] { std::filesystem::remove(config); }, "No such file or directory"},
      {"not UTF-8", text(R"({"mode": "nose_tracking_facial", "x": ")" "\xff\"}"), "Invalid UTF-8"},
      {"mode 5", text(with("mode", 5)), R"(the setting "mode" in ')"},
      {"a mode with an out-of-range number", text(with("mode", "huge_box")), "box_size"},
      {"a 5 MB mode file", text(with("mode", "huge_file")), "huge_file.json: the file is larger than 1 MiB"},
      {"a 5 MB configuration", text(good + std::string(5000000, ' ')), "config.json: the file is larger than 1 MiB"},
  };
  const std::string stays = "the running configuration and mode stay";
  size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    press_reload();
    ASSERT_TRUE(wait_for_count(child, stays, ++failures)) << "the engine ended or said nothing:\n"
                                                          << child.out() << child.err();
    EXPECT_NE(child.out().find(c.says), std::string::npos) << child.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few frames on
    ASSERT_TRUE(child.running()) << child.out() << child.err();
  }
  EXPECT_EQ(count_of(child.out(), "[CX Started]"), 1u) << "the engine restarted";

  // Repaired (saved with a byte order mark, as some editors do), the same key
  // reloads: the new mode is built, nothing more is refused.
  write_file(config, "\xEF\xBB\xBF" + with("mode", "second"));
  press_reload();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(child.running()) << child.out() << child.err();
  EXPECT_EQ(count_of(child.out(), stays), failures) << child.out();

  press_escape_in(window);
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.out() << child.err();
  EXPECT_NE(child.out().find("[CX Stopped]\n"), std::string::npos) << child.out();
  const Json saved = read_json_file(config);  // parses: nothing broke the file on the way out
  EXPECT_EQ(saved.value("mode", Json()), "second");
  EXPECT_EQ(saved.value("marker", Json()), 1);
}

}  // namespace
}  // namespace corvane
