// A test root with a command driver in its system folder and the scanner
// marked present, for tests of the command-driver binding.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_driver/fake_driver.h"
#include "lld/corvex_oem.h"
#include "lld/scanner_enum.h"
#include "mk900/device_ids.h"
#include "platform/event.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace lldtest {

// Puts the build's library `library` into the root's system folder as the
// command driver.
inline void InstallDriver(const std::string& library) {
  const std::filesystem::path target = platform::SystemRoot::system_dir() / "libMK900.so";
  std::filesystem::copy_file(platform::testing::build_lib_dir() / library, target,
                             std::filesystem::copy_options::overwrite_existing);
}

// Replaces the fake driver's configuration ("key=value" lines).
inline void ConfigureFakeDriver(const std::vector<std::string>& lines) {
  std::ofstream out(platform::SystemRoot::root() / fake_driver::kConfigFile, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

// The device-present event the scanner service keeps set for `path`.
inline platform::Event MarkPresent(const std::u16string& path) {
  platform::Event event =
      platform::Event::create_protected(platform::to_utf8(DevicePresentEventName(path)), true, true);
  EXPECT_TRUE(event.valid());
  return event;
}

class BindingTest : public platform::testing::RootTest {
 protected:
  // Installs the fake driver variant ("complete", "no_required", "no_optional").
  void UseFake(const std::string& variant) { InstallDriver("libfake_mk900_" + variant + ".so"); }

  BOOL Load(const std::u16string& path, BOOL keep = FALSE) {
    return binding_.LoadLLD(path, CCorvexOEM::kEngineFileName, mk900::kVendorId, mk900::kProductId, 0, 0, 1, keep);
  }
  BOOL Load(BOOL keep = FALSE) { return Load(path_, keep); }

  void Configure(const std::vector<std::string>& lines) { ConfigureFakeDriver(lines); }
  // The fake driver's calls so far, one line each; the log starts anew.
  std::vector<std::string> TakeCalls() {
    const std::filesystem::path file = platform::SystemRoot::root() / fake_driver::kLogFile;
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::filesystem::remove(file);
    return lines;
  }

  std::u16string path_ = platform::to_utf16(mk900::interface_path(mk900::kSerialUnit1));
  platform::Event present_ = MarkPresent(path_);
  CCorvexOEM binding_;
};

using Calls = std::vector<std::string>;

}  // namespace lldtest
