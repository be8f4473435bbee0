// The data source stand-in as a library: its one export and its file
// version.
#include <gtest/gtest.h>

#include <set>

#include "platform/module.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "tools/mk900-twain-ds/twain_ds_ids.h"

namespace twaintest {
namespace {

TEST(TwainStandIn, ExportsOnlyDsEntryAndCarriesItsFileVersion) {
  const std::string library = (platform::testing::build_lib_dir() / twain_ds::kLibraryFile).string();
  EXPECT_EQ(platform::testing::exported_names(library), std::set<std::string>{"DS_Entry"});
  EXPECT_EQ(platform::read_file_version(library), (platform::FileVersion{1, 0, 0, 1}));
}

}  // namespace
}  // namespace twaintest
