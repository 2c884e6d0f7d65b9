#pragma once
// The files the launcher reads and starts, all relative to its own folder
// (which is the engine's folder), and the tooltip texts of the info icons.

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/core/settings_store.h"

namespace brelia {

struct LauncherPaths {
  std::filesystem::path base;

  std::filesystem::path config() const { return base / "data" / "config.json"; }
  std::filesystem::path mode() const { return base / "data" / "modes" / "nose_tracking_facial.json"; }
  std::filesystem::path about() const { return base / "data" / "about" / "about.txt"; }
  std::filesystem::path help() const { return base / "data" / "help" / "head" / "help.txt"; }
  std::filesystem::path tooltips() const { return base / "data" / "lang" / "en.json"; }
  std::filesystem::path engine() const { return base / "corvane"; }
  SettingsFiles settings() const { return {config(), mode()}; }
};

// The folder of the running program (empty when it cannot be found).
std::filesystem::path OwnFolder();

struct TooltipEntry {
  std::string key;
  int controlId;
  // The icon's offset in pixels from the control's top-right corner.
  int dx, dy;
  std::string text;
};

// The 24 rows with empty texts, in the order the icons are made.
std::vector<TooltipEntry> TooltipTable();

// Fills the texts of `table` from the tooltip file: each member whose name is
// a row's key (exactly) and whose value is a string. False when the file
// cannot be opened. A file that does not parse, or does not hold an object,
// fills nothing and is reported on standard error.
bool LoadTooltipTexts(std::vector<TooltipEntry>& table, const std::filesystem::path& file);

}  // namespace brelia
