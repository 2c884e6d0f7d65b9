// Mode files: whatever a mode file holds, reading it and building its poses,
// gestures, recordings, on-screen controls, speech commands and sub-modes
// either works or ends in one of the engine's own errors (which the engine
// reports); any other exception, a crash or a sanitizer report is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/flags.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "lib/drivers/windows/display.h"
#include "lib/drivers/windows/gamepad.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/modules/modules.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/virtual_pad.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

const char* const HAND_RECORDING =
    "[0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0]";
const char* const GESTURE_RECORDING = R"({"16": [[0, 0], [0.5, 0.2], [1, 1]], "15": [[1, 0], [0.5, 0.5]]})";

fs::path g_data;
std::shared_ptr<ModeController> g_controller;
Config::State g_settings;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The view elements find their pictures under data/assets of the engine's folder.
  if (chdir(CORVANE_SOURCE_DIR) != 0) std::abort();
  g_data = fs::temp_directory_path() / ("corvane-fuzz-mode-" + std::to_string(getpid()));
  fs::remove_all(g_data);
  write(g_data / "poses/json/open_hand.json", HAND_RECORDING);
  write(g_data / "gestures/json/wave.json", GESTURE_RECORDING);
  write(g_data / "speech_submodes/json/fixes.json", R"({"single_words": {"won": "one"}})");
  write(g_data / "modes/fuzz.json", "{}");
  Json settings = read_json_file("data/config.json");
  settings["mode"] = "fuzz";
  write(g_data / "config.json", encode_config_json(settings));
  auto store = std::make_shared<Config>((g_data / "config.json").string(), (g_data / "config.local.json").string());
  store->load();
  install_config(store);
  prepare_person_model(*store);

  auto input = std::make_shared<platform::InputRecorder>();
  auto palu = std::make_shared<PaluController>();
  platform::install_pad_bus(std::make_shared<platform::PadRecorder>());
  install_drivers({{"display", std::make_shared<WindowsDisplay>(input)},
                   {"keyboard", std::make_shared<WindowsKeyboard>(input)},
                   {"mouse", std::make_shared<WindowsMouse>(0.2, input)},
                   {"system", std::make_shared<WindowsSystem>()},
                   {"flags", std::make_shared<Flags>()},
                   {"palu_controller", palu},
                   {"x360_gamepad", std::make_shared<X360Gamepad>()},
                   {"ds4_gamepad", std::make_shared<DS4Gamepad>()}});
  ModeControllerOptions options;
  options.data_dir = g_data;
  options.palu = palu;
  g_controller = std::make_shared<ModeController>(options);
  install_mode_controller(g_controller);
  g_settings = store->state();
  // The loaders' messages about left-out entries would drown the fuzzer's own.
  std::cout.setstate(std::ios::failbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write(g_data / "modes/fuzz.json", std::string(reinterpret_cast<const char*>(data), size));
  try {
    g_controller->set_mode("fuzz");
  } catch (const Error&) {
    return 0;
  }
  // Each loader on its own: one failing says nothing about the others.
  auto attempt = [](auto&& load) {
    try {
      load();
    } catch (const Error&) {
    }
  };
  attempt([] { g_controller->load_json_poses(); });
  attempt([] { g_controller->load_json_gestures(); });
  attempt([] { g_controller->load_plugin_poses(); });
  attempt([] { g_controller->load_plugin_gestures(); });
  attempt([] { g_controller->load_gui_elements(); });
  attempt([] { g_controller->load_speech_commands(); });
  attempt([] { g_controller->load_speech_submodes(); });
  // The next input starts from the same settings: a mode's "config" merges into them.
  config().restore(g_settings);
  return 0;
}
