// Every shipped example mode, loaded as a user's first start loads it: the
// shipped data/config.json (speech as shipped, not switched off), the real
// driver hub over the recorders, and the processor choosing its landmark
// modules. The camera modules are stand-ins; speech is either a microphone
// that works or none at all, which must stop only the modes that cannot work
// without it, and say which mode and how to start it without speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/pointer_input.h"
#include "lib/platform/virtual_pad.h"
#include "lib/processor.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/scripted_module.h"
#include "support/shipped_modes.h"

namespace corvane {
namespace {

using namespace corvane::testing;

const char* NO_MICROPHONE =
    "No default input device: speech needs a microphone. Connect one (or choose a default input in the "
    "system's sound settings) and start again, or use a mode without speech";

// The modes that cannot do anything without speech.
const std::set<std::string> NEED_SPEECH = {"hand_dictation", "speech_dictation"};

struct ShippedModes : ::testing::Test {
  ScopedCwd cwd{source_dir()};
  ScopedConfig settings{read_json_file((source_dir() / "data" / "config.json").string())};
  ScopedEnv recorded_pads{"CORVANE_PAD_BUS", "recorder"};
  ScopedEnv recorded_pointer{"CORVANE_POINTER_INJECTION", "recorder"};

  ShippedModes() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    setup_drivers(platform_driver_classes("linux"));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
  }
  ~ShippedModes() override {
    reset_drivers();
    WindowsMouse::set_fail_safe(true);
    platform::install_pad_bus(nullptr);
    platform::install_pointer_injection(nullptr);
  }

  struct Loaded {
    std::vector<std::string> modules;
    size_t speech_commands = 0;
    std::string printed;
  };

  // Loads `mode` as the start mode; `microphone` false makes the speech
  // module fail as it does on a machine without one.
  Loaded load(const std::string& mode, bool microphone) {
    settings.store().load();  // a mode's "config" merges into memory: each starts from the file
    settings.store().set("mode", mode);
    auto controller = std::make_shared<ModeController>();
    install_mode_controller(controller);
    Loaded out;
    ::testing::internal::CaptureStdout();
    try {
      Processor processor([&](const std::string& name) -> ModulePtr {
        if (name == "speech" && !microphone) throw OSError(NO_MICROPHONE);
        return std::make_shared<NoOne>();
      });
      for (const auto& [name, module] : processor.modules) out.modules.push_back(name);
      out.speech_commands = processor.speech_commands.size();
      processor.close();
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      install_mode_controller(nullptr);
      throw;
    }
    out.printed = ::testing::internal::GetCapturedStdout();
    install_mode_controller(nullptr);
    return out;
  }
};

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(ShippedModes, EveryModeLoadsWithTheShippedSettingsAndAMicrophone) {
  const std::vector<std::string> modes = shipped_mode_names();
  ASSERT_GE(modes.size(), 20u);
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    Loaded loaded;
    ASSERT_NO_THROW(loaded = load(mode, true));
    // The speech modes, and the one with optional voice phrases, listen.
    const bool listens = NEED_SPEECH.contains(mode) || mode == "hand_mouse_gaming";
    EXPECT_EQ(has(loaded.modules, "speech"), listens) << loaded.printed;
  }
}

TEST_F(ShippedModes, WithoutAMicrophoneOnlyTheSpeechModesStopAndTheySayHowToStartWithout) {
  for (const std::string& mode : shipped_mode_names()) {
    SCOPED_TRACE(mode);
    if (NEED_SPEECH.contains(mode)) {
      try {
        load(mode, false);
        ADD_FAILURE() << "started without a microphone";
      } catch (const OSError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message, "The mode '" + mode +
                               "' needs speech (to start it without speech, add \"speech\": {\"enabled\": false} "
                               "to the \"config\" of data/modes/" + mode +
                               ".json, or set \"speech/enabled\" to false in the configuration file): " +
                               NO_MICROPHONE);
      }
      continue;
    }
    Loaded loaded;
    ASSERT_NO_THROW(loaded = load(mode, false));
    EXPECT_FALSE(has(loaded.modules, "speech"));
    if (mode == "hand_mouse_gaming") {
      // Its three voice phrases are extras: one calm note, and the mouse runs.
      EXPECT_EQ(loaded.printed.find("The mode 'hand_mouse_gaming' starts without its voice phrases: " +
                                    std::string(NO_MICROPHONE) + "\n"),
                0u)
          << loaded.printed;
      EXPECT_EQ(loaded.modules, std::vector<std::string>{"hands"});
      EXPECT_EQ(loaded.speech_commands, 3u);
    } else {
      EXPECT_EQ(loaded.printed.find("voice phrases"), std::string::npos) << loaded.printed;
    }
  }
}

TEST_F(ShippedModes, TheDictationModeReachesSpeakerIdentificationByPhrases) {
  load("speech_dictation", true);
  PaluController& palu = palu_controller();
  // Said by anyone, even while a voice lock holds the others back.
  for (const char* phrase : {"identify speaker", "stop identifying", "forget locked speaker"}) {
    EXPECT_TRUE(palu.spkid_always_allowed_commands.contains(phrase)) << phrase;
  }
  // The lock question names the phrase that removes the lock.
  EXPECT_EQ(palu.remove_locked_speaker_speech_trigger(), "forget locked speaker");
}

TEST_F(ShippedModes, SpeechSwitchedOffInTheModeStartsASpeechModeWithoutAMicrophone) {
  // What the message advises, done in memory as the mode's "config" would.
  settings.store().load();
  settings.store().set("speech/enabled", false);
  settings.store().set("mode", "speech_dictation");
  auto controller = std::make_shared<ModeController>();
  install_mode_controller(controller);
  ::testing::internal::CaptureStdout();
  {
    Processor processor([](const std::string& name) -> ModulePtr {
      if (name == "speech") throw OSError(NO_MICROPHONE);
      return std::make_shared<NoOne>();
    });
    EXPECT_TRUE(processor.modules.empty());
    processor.close();
  }
  ::testing::internal::GetCapturedStdout();
  install_mode_controller(nullptr);
}

}  // namespace
}  // namespace corvane
