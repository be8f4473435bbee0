// CPyxar through the C API against an x40 unit: flatbed pages, the device
// READs of a page, the gamma tables sent with a job and a continuous feeder
// job the class cannot read.
#include <algorithm>

#include "cmddriver/data_types.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/variants.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

class DriverFamilyPyxar : public PyxarTest {
 protected:
  void SetUp() override {
    PyxarTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_x40());
  }
};

TEST_F(DriverFamilyPyxar, FlatbedColourPageIsTheUnitsPage) {
  const ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(300, 200, 300).build();
  ASSERT_TRUE(StartScanJob());
  const PageRead page = scan_page(p, 1 << 20);
  EXPECT_TRUE(page.image == pattern_sheet(0, 300, 200));
}

}  // namespace
}  // namespace cmddriver::testing
