// Colour dropout on grey pages read through the C API from the MK900 model:
// the page keeps the channel of the requested colour filter.
#include <vector>

#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"

namespace {

using cmddriver::testing::scan_page;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

constexpr WORD kSide = 96;  // pixels and lines of the window at 300 dpi

class DropoutTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    start();
    model().set_page(devsim::PageKind::pattern);
  }

  std::vector<BYTE> scan_grey(BYTE filter) {
    return scan_page(ScanParamBuilder().mode(kScanModeGray).area(kSide, kSide, 300).filter(filter).build(), 4096).image;
  }
};

// The platen pattern at 300 dpi: R = 2x, G = 2y, B = 2x + 2y (mod 256).
TEST_F(DropoutTest, GreyPageKeepsTheChannelOfTheFilter) {
  struct Case {
    BYTE filter;
    const char* name;
    BYTE (*expected)(DWORD X, DWORD Y);
  };
  const Case cases[] = {
      {0, "no filter: green", [](DWORD, DWORD Y) { return static_cast<BYTE>(Y % 256); }},
      {1, "red", [](DWORD X, DWORD) { return static_cast<BYTE>(X % 256); }},
      {2, "green", [](DWORD, DWORD Y) { return static_cast<BYTE>(Y % 256); }},
      {3, "blue", [](DWORD X, DWORD Y) { return static_cast<BYTE>((X + Y) % 256); }},
      {4, "mean of the channels",
       [](DWORD X, DWORD Y) { return static_cast<BYTE>((X % 256 + Y % 256 + (X + Y) % 256) / 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> image = scan_grey(c.filter);
    ASSERT_EQ(image.size(), size_t{kSide} * kSide);
    for (DWORD y = 0; y < kSide; y += 7) {
      for (DWORD x = 0; x < kSide; x += 5) {
        ASSERT_EQ(image[size_t{y} * kSide + x], c.expected(2 * x, 2 * y)) << x << "," << y;
      }
    }
  }
}

}  // namespace
