// The binding's error vocabulary: every row of the status-byte and
// driver-code tables, and the driver's status read after a failed call.
#include <gtest/gtest.h>

#include <string>

#include "binding_fixture.h"

namespace {

using lldtest::BindingTest;

// Expected texts shared by several rows below.
const char16_t kNoConnection[] = u"Cannot connect to the scanner.";
const char16_t kUnknown[] = u"Unknown Error";

TEST(EngineErrors, StatusBytesMapToDriverCodes) {
  // Each row covers an inclusive range of status bytes; the last rows list bytes that must fall
  // into the catch-all 2999.
  const struct {
    int first;
    int last;
    DWORD code;
  } rows[] = {{0, 0, 0},        {3, 3, 2019},     {129, 129, 2019}, {4, 5, 2024},     {10, 10, 2008},
              {179, 179, 2008}, {103, 103, 2013}, {104, 104, 2014}, {105, 105, 2015}, {116, 120, 2005},
              {127, 127, 2006}, {150, 150, 2000}, {159, 159, 2010}, {162, 162, 2001}, {164, 164, 2009},
              {178, 178, 2007}, {187, 187, 3101}, {253, 253, 2033}, {1, 2, 2999},     {6, 9, 2999},
              {115, 115, 2999}, {121, 121, 2999}, {254, 255, 2999}};
  for (const auto& row : rows) {
    // An int loop variable can reach 255 without wrapping back to 0, as a BYTE would.
    for (int byte = row.first; byte <= row.last; ++byte) {
      EXPECT_EQ(CCorvexOEM::MapStatusByte(static_cast<BYTE>(byte)), row.code) << byte;
    }
  }
}

TEST(EngineErrors, DriverCodesMapToResultCodesWithTheirTexts) {
  const struct {
    DWORD code;
    DWORD error;
    std::u16string text;
  } rows[] = {
      {0, 0, u"No Error"},
      {2001, 0x8000, kNoConnection},
      {2004, 0x8000, kNoConnection},
      {2019, 0x8000, kNoConnection},
      {2023, 0x8000, kNoConnection},
      {2005, 15, u"The wrong parameter has been passed to the called function."},
      {2006, 26, u"The LLD cannot allocate enough memory to complete the operation."},
      {2007, 40, u"The scanner lamp cannot be turned on."},
      {2008, 50, u"The scanner is locked."},
      {2009, 32779, u"The scanner lamp is warming up."},
      {2010, 31, u"The scan has been canceled by the user or by an application command."},
      {2011, 36, u"A Read/Write operation to DRAM failed."},
      {2012, 36, u"A Read/Write operation to DRAM failed."},
      {2013, 2, u"An item is jammed in the scanner."},
      {2029, 2, u"An item is jammed in the scanner."},
      {2014, 4, u"The ADF cover is open."},
      {2026, 4, u"The ADF cover is open."},
      {2028, 4, u"The ADF cover is open."},
      {2030, 4, u"The ADF cover is open."},
      {2015, 7,
       u"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue "
       u"scanning."},
      {2022, 61, u"An error occured while scanning a long document."},
      {2024, 35, u"Write NVM operation failed."},
      {2027, 10, u"Multiple pages were fed through the ADF at one time."},
      {3101, 10, u"Multiple pages were fed through the ADF at one time."},
      {2033, 67, u"The item has been fed through at too great of an angle."},
  };
  // Each row checks the result code and its text together, so a right code with a different text
  // still fails.
  for (const auto& row : rows) {
    EXPECT_EQ(CCorvexOEM::MapDriverCode(row.code), row.error) << row.code;
    EXPECT_EQ(CCorvexOEM::GetEngineErrorText(row.error), row.text) << row.code;
  }
  // The driver's busy answer: the scanner is in use, its text the library's own.
  EXPECT_EQ(CCorvexOEM::MapDriverCode(2000), 32776u);
  // Unlisted codes, the largest DWORD included, map to 1, whose text is the generic unknown one.
  for (const DWORD other : {2016u, 2017u, 2018u, 2020u, 2021u, 2025u, 2031u, 2032u, 2999u, 0xFFFFFFFFu}) {
    EXPECT_EQ(CCorvexOEM::MapDriverCode(other), 1u) << other;
  }
  EXPECT_EQ(CCorvexOEM::GetEngineErrorText(1), std::u16string(kUnknown));
  // A result code with no engine text of its own, such as 32771, also gets the unknown text.
  EXPECT_EQ(CCorvexOEM::GetEngineErrorText(32771), std::u16string(kUnknown));
}

// The last status of the driver after a failed call, through either status export.
TEST_F(BindingTest, FailedCallsTakeTheDriversStatus) {
  // Each case loads a fake variant and fails ReadNVMData with the given status. It then checks the
  // driver status the binding keeps and the result code derived from it.
  const struct {
    const char* variant;
    const char* status;
    DWORD driver_status;
    DWORD error;
  } cases[] = {
      {"complete", "150", 2000, 32776},  // a status byte through the extended status: busy
      {"complete", "2025", 2025, 1},       {"complete", "2009", 2009, 32779},
      {"no_optional", "164", 2009, 32779},  // the fourth byte of the plain status
      {"no_optional", "150", 2000, 32776}, {"complete", "129", 2019, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + c.status);
    UseFake(c.variant);
    ASSERT_TRUE(Load());
    Configure({"fail=ReadNVMData", std::string("status=") + c.status});
    NvmData nvm{};
    EXPECT_FALSE(binding_.ReadNVRAM(&nvm));
    EXPECT_EQ(binding_.GetDriverStatus(), c.driver_status);
    EXPECT_EQ(binding_.GetLastLLDError(), c.error);
    // The failure is cleared and the driver unloaded, so the next case loads its own variant from
    // a count of 0.
    Configure({});
    binding_.UnloadLLD(FALSE);
  }
}

}  // namespace
