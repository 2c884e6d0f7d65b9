// Cost of a mode swap between two modes of 20 plug-in poses each: cached
// (the kept objects handed back) against uncached (every plug-in built again),
// and of reading one mode file with its settings merge.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/pose.h"
#include "lib/logger.h"
#include "lib/platform/fake_window.h"
#include "lib/processor.h"
#include "lib/view/view.h"

namespace corvane {
namespace {

class StillPose : public Pose {
 public:
  using Pose::Pose;

 protected:
  bool test(const PersonPtr&) override { return false; }
};

class NoModule : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat&) override { return {}; }
  void close() override {}
};

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A data folder with modes "a" and "b", a loaded configuration, the hub's
// speech controller and a controller, processor and hidden view wired up.
struct World {
  std::filesystem::path dir;
  std::shared_ptr<ModeController> controller;
  std::unique_ptr<Processor> processor;
  View view{true, std::make_shared<platform::FakeWindowBackend>()};

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    write(dir / "config.json", R"({"mode": "a", "hand": "right", "view": {"show_fps": false}})");
    auto store = std::make_shared<Config>((dir / "config.json").string(), (dir / "config.local.json").string());
    store->load();
    install_config(store);
    for (const char* mode : {"a", "b"}) {
      std::string poses;
      for (int i = 0; i < 20; ++i) {
        poses += std::string(i ? ", " : "") + R"({"file": "still.py", "action": {"class": "flags", "method": "toggle", "args": ["f)" +
                 std::to_string(i) + R"("]}})";
      }
      write(dir / "modes" / (std::string(mode) + ".json"),
            R"({"config": {"view": {"show_fps": false}}, "poses": [)" + poses + "]}");
    }
    std::filesystem::create_directories(dir / "speech_submodes" / "json");
    install_drivers({{"flags", std::make_shared<Flags>()}, {"palu_controller", std::make_shared<PaluController>()}});
    ModeControllerOptions options;
    options.data_dir = dir;
    options.sources.pose_plugins = std::make_shared<EventUnitTable>(
        "data.poses.plugins",
        std::vector<Unit<EventPtr>>{{"still", {{"StillPose", {"StillPose", "Pose"}, make_pose_factory<StillPose>()}}}});
    controller = std::make_shared<ModeController>(options);
    install_mode_controller(controller);
    processor = std::make_unique<Processor>([](const std::string&) { return std::make_shared<NoModule>(); });
    controller->processor = processor.get();
    controller->view = &view;
  }
  ~World() {
    processor->close();
    reset_drivers();
    install_config(std::make_shared<Config>());
    std::filesystem::remove_all(dir);
  }
};

// The processor prints its module line at every load: keep it off the bench's output.
struct QuietStdout {
  int saved = dup(1);
  QuietStdout() {
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    ::close(saved);
  }
};

// Argument 1: cached swaps, 0: uncached.
void BM_Swap(benchmark::State& state) {
  World world;
  QuietStdout quiet;
  const bool cache = state.range(0) != 0;
  bool to_b = true;
  for (auto _ : state) {
    world.controller->swap_mode(to_b ? "b" : "a", cache);
    to_b = !to_b;
  }
}
BENCHMARK(BM_Swap)->Arg(1)->Arg(0);

void BM_SetMode(benchmark::State& state) {
  World world;
  for (auto _ : state) world.controller->set_mode("b");
}
BENCHMARK(BM_SetMode);

}  // namespace
}  // namespace corvane
