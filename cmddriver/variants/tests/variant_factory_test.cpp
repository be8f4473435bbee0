// Which class the driver makes for each family's unit, selected and started
// through the C API, with the minimum resolution and lamp hold time its
// constructor sets, and the vendor name its ability record gives.
#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

#include "cmddriver/driver_state.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/variants.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

class DriverFamilyFactory : public VariantTest {};

TEST_F(DriverFamilyFactory, EachFamilysUnitGetsItsClass) {
  struct Case {
    const char* profile;
    WORD product_id;  // 0: the profile's own
    const std::type_info& type;
    DWORD min_resolution, warm_up;
  } cases[] = {
      {"brantel", 0, typeid(CBrantel), 75, 8},
      // A row of the engine model's name with other ids: known by its text.
      {"brantel", 0x2B23, typeid(CBrantel), 75, 8},
      {"kelsor", 0, typeid(CKelsor), 75, 8},
      {"prnu", 0, typeid(CPRNUScanner), 50, 1},
      {"d2", 0, typeid(CD2), 75, 8},
      {"x40", 0, typeid(CPyxar), 50, 1},
      // Another family-1 row of the engine maker: the plain family-1 class.
      {"feeder", 0x2A05, typeid(CR2), 75, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto options = devsim::mk900_unit_options(c.profile);
    ASSERT_TRUE(options);
    if (c.product_id != 0) {
      options->vendor_id = 0x1E5A;
      options->product_id = c.product_id;
    }
    gMinResolution = 0;
    gLampWarmUpSeconds = 0;
    start_selected(*options);
    const CScanner& scanner = ScannerPeer::scanner();
    EXPECT_EQ(typeid(scanner), c.type);
    EXPECT_EQ(gMinResolution, c.min_resolution);
    EXPECT_EQ(gLampWarmUpSeconds, c.warm_up);
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

TEST_F(DriverFamilyFactory, TheEngineModelIsKnownByItsIdsWhenItsTextDiffers) {
  // A unit of the engine model's ids whose INQUIRY model text is another.
  auto options = devsim::mk900_unit_options("brantel");
  ASSERT_TRUE(options);
  std::copy_n("Corvane X99     ", 16, options->profile.inquiry.begin() + 16);
  start_selected(*options);
  const CScanner& scanner = ScannerPeer::scanner();
  EXPECT_EQ(typeid(scanner), typeid(CBrantel));
}

TEST_F(DriverFamilyFactory, TheAbilityRecordNamesTheMakerAndTheSecondBrandInFull) {
  struct Case {
    const char* profile;
    const char* vendor;  // the INQUIRY vendor text (8 characters); nullptr: the profile's
    const char* expected;
  } cases[] = {
      {"mk900", nullptr, "HALVORN"},       // the maker's prefix
      {"mk900", "halvorn ", "HALVORN"},    // in any case
      {"brantel", nullptr, "Corvane"},     // the second brand's prefix
      {"brantel", "crvn    ", "Corvane"},  // in any case
      {"prnu", nullptr, "Corvane"},        // the brand's unit of another family
      {"kelsor", nullptr, "KELSOR"},       // another vendor's text as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + (c.vendor != nullptr ? c.vendor : ""));
    auto options = devsim::mk900_unit_options(c.profile);
    ASSERT_TRUE(options);
    if (c.vendor != nullptr) std::copy_n(c.vendor, 8, options->profile.inquiry.begin() + 8);
    start_selected(*options);
    ScannerAbilityEx ability{};
    ASSERT_TRUE(GetScannerAbilityEx(&ability)) << gErrorCode;
    EXPECT_EQ(std::string(ability.VendorName, strnlen(ability.VendorName, sizeof ability.VendorName)), c.expected);
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

}  // namespace
}  // namespace cmddriver::testing
