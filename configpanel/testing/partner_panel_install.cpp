/*
 * Maps each variant to its built library and installs it under the test root's program-files
 * folder. The file is copied beside the target under a hidden temporary name, then renamed over
 * the target.
 */
#include "configpanel/testing/partner_panel_install.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "configpanel/testing/partner_panel/partner_panel_ids.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace partnerpanel {

namespace fs = std::filesystem;

fs::path built_library(Variant variant) {
  const char* name = partner_panel::kNormalLibrary;
  switch (variant) {
    case Variant::normal: break;
    case Variant::same_widget: name = partner_panel::kSameWidgetLibrary; break;
    case Variant::invalid: name = partner_panel::kInvalidLibrary; break;
    case Variant::not_a_plugin: name = partner_panel::kPlainLibrary; break;
  }
  return platform::testing::build_lib_dir() / name;
}

void copy_to(Variant variant, const fs::path& target) {
  // Target ".../SF20/libSF20QP.so" gives ".../SF20/.libSF20QP.so.new"; staying in the same folder
  // keeps the rename on one filesystem.
  const fs::path copy = target.parent_path() / ("." + target.filename().string() + ".new");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // Each step runs only if the one before succeeded, so the first error is the one reported in the
  // exception.
  if (!ec) fs::copy_file(built_library(variant), copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(copy, target, ec);
  if (ec) throw std::runtime_error("cannot install " + target.string() + ": " + ec.message());
}

fs::path install(Variant variant, std::string_view model, std::string_view file_name) {
  // With the defaults this gives "<program files>/Halvorn/SF20/libSF20QP.so".
  const fs::path target = platform::SystemRoot::program_files_dir() / "Halvorn" / model / file_name;
  copy_to(variant, target);
  return target;
}

}  // namespace partnerpanel
