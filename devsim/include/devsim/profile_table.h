// The emulator's named profiles: every unit `mk900-devsim --profile <name>`
// can run, whatever its model. Each model adds its own entries from its own
// source file (profile_table.cpp gathers them), so a new model or profile
// never edits a shared switch.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "devsim/device_model.h"
#include "platform/types.h"

namespace devsim {

// What lies on the flatbed.
enum class PageKind {
  chart,    // the built-in test chart (text blocks, line pairs, colour patches, grey steps, gradient, corner marks)
  pattern,  // the exact platen pattern: R = X mod 256, G = Y mod 256, B = (X + Y) mod 256 (600-dpi units)
  solid,    // one colour everywhere (Mk900Options::solid_rgb)
  png,      // a PNG file (Mk900Options::page_png at page_png_dpi)
};

// The options of a unit that every model takes from the command line.
struct UnitOptions {
  std::string serial;
  std::filesystem::path state_dir;  // where the unit keeps its NVM
  PageKind page = PageKind::chart;
  std::filesystem::path page_png;  // with PageKind::png
  bool usb2_pacing = false;
};

struct NamedProfile {
  std::string_view name;
  std::string_view summary;  // one line for the usage text
  // The unit; null with why in `error` (a page that cannot be read).
  std::unique_ptr<DeviceModel> (*make)(const NamedProfile& profile, const UnitOptions& options, std::string& error);
};

// Every named profile, the MK900's first.
std::span<const NamedProfile> profile_table();
// The profile of that name (exact spelling); null when there is none.
const NamedProfile* find_profile(std::string_view name);

// Each model's entries (defined in the model's own source).
std::span<const NamedProfile> mk900_profiles();
std::span<const NamedProfile> framed_profiles();

}  // namespace devsim
