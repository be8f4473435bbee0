// The tests of the launcher plug-in against the running service: the
// service fixture (a fresh root, the emulator, the instance with its
// service) with the launcher plug-in installed for the unit, which also
// places the unit's data-source copy, and the data source's trace on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "install.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "png_decode.h"
#include "service/testing/running_service_fixture.h"
#include "tools/mk900-twain-ds/twain_ds_ids.h"

namespace launchertest {

class LauncherServiceTest : public servicetest::RunningServiceTest {
 protected:
  using RunningServiceTest::RunningServiceTest;

  void SetUp() override {
    RunningServiceTest::SetUp();
    if (HasFatalFailure()) return;
    const mk900install::Result launcher = mk900install::install_launcher({});
    ASSERT_TRUE(launcher.ok) << launcher.error;
    // The tests read the data source's trace.
    platform::RegKey settings;
    ASSERT_EQ(settings.create(HKEY_LOCAL_MACHINE, twain_ds::kSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(settings.set_dword("Trace", 1), ERROR_SUCCESS);
  }
};

// The data source's trace of this root.
inline std::string ReadTrace() {
  std::ifstream in(platform::SystemRoot::run_dir() / "mk900-twain-ds.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The results the data source traced for its calls `call` ("lock") into
// the in-process client, in order.
inline std::vector<std::string> ClientResults(const std::string& call) {
  std::vector<std::string> results;
  std::istringstream trace(ReadTrace());
  const std::string field = "\tclient\t" + call + "\t";
  for (std::string line; std::getline(trace, line);) {
    if (const size_t at = line.find(field); at != std::string::npos) results.push_back(line.substr(at + field.size()));
  }
  return results;
}

// The settings of the tests' pages: 100 dpi over the letter area.
inline std::vector<std::string> PageArgs(const std::string& mode) {
  return {"--mode", mode, "--resolution", "100", "--area", "letter"};
}

// A program's arguments: `head`, then `tail`.
inline std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// mk900-scan's page of `mode` with the tests' settings into `file`,
// decoded; `extra` adds options (--device).
inline toolstest::Image ScanToolPage(const std::string& mode, const std::filesystem::path& file,
                                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = PageArgs(mode);
  args.insert(args.end(), {"--output", file.string()});
  args.insert(args.end(), extra.begin(), extra.end());
  const devsim::testing::ProgramResult scanned = devsim::testing::run_program("mk900-scan", args);
  EXPECT_EQ(scanned.exit_code, 0) << scanned.errors;
  toolstest::Image image;
  EXPECT_TRUE(toolstest::decode_png(file, image)) << file;
  return image;
}

// Whether the PNG file `file` holds the pixels of `expected`.
inline testing::AssertionResult SamePage(const std::filesystem::path& file, const toolstest::Image& expected) {
  toolstest::Image image;
  if (!toolstest::decode_png(file, image)) return testing::AssertionFailure() << "cannot decode " << file;
  if (image.width != expected.width || image.height != expected.height || image.bit_depth != expected.bit_depth ||
      image.colour_type != expected.colour_type) {
    return testing::AssertionFailure() << file << " is " << image.width << " x " << image.height << " at "
                                       << image.bit_depth << " bits, type " << image.colour_type << "; expected "
                                       << expected.width << " x " << expected.height << " at " << expected.bit_depth
                                       << " bits, type " << expected.colour_type;
  }
  if (image.data != expected.data) return testing::AssertionFailure() << "the pixels of " << file << " differ";
  return testing::AssertionSuccess();
}

}  // namespace launchertest
