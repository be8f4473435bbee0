// Installs a variant of the partner scanner's configuration plug-in stand-in
// (partner_panel/) in the current test root, where the MK900's module looks
// for the plug-in of the partner that PartnerStandIn describes:
// "<program files>/Halvorn/<model>/<file name>".
//
// The file is a copy, written under a temporary name and renamed into
// place: the process may have an earlier copy at that name loaded, which a
// copy over it would corrupt.
#pragma once

#include <filesystem>
#include <string_view>

namespace partnerpanel {

enum class Variant {
  normal,
  same_widget,   // one document panel widget for every index
  invalid,       // isValid() false
  not_a_plugin,  // a plain shared library
};

// The variant's library in the build's library folder.
std::filesystem::path built_library(Variant variant);
// Copies the variant to `target`, whose folder is made. Throws
// std::runtime_error naming what failed.
void copy_to(Variant variant, const std::filesystem::path& target);
// Copies the variant to the partner's folder (PartnerStandIn's defaults:
// "SF20/libSF20QP.so") and returns the installed path.
std::filesystem::path install(Variant variant, std::string_view model = "SF20",
                              std::string_view file_name = "libSF20QP.so");

}  // namespace partnerpanel
