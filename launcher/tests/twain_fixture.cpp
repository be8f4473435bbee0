#include "twain_fixture.h"

#include <utility>

#include "mk900_scanner.h"
#include "platform/com.h"
#include "platform/global_memory.h"
#include "platform/module.h"
#include "tools/mk900-twain-ds/pattern.h"
#include "tools/mk900-twain-ds/twain_ds_ids.h"

namespace twaintest {

void TwainTest::SetUp() {
  blocks_ = platform::global_memory_blocks();
  stand_in_.emplace(TwainSourceStandIn::install());
}

void TwainTest::TearDown() {
  EXPECT_EQ(platform::global_memory_blocks(), blocks_) << "global memory blocks left allocated";
  EXPECT_FALSE(StandInLoaded());
}

bool TwainTest::StandInLoaded() { return !platform::loaded_module_path(twain_ds::kLibraryFile).empty(); }

void TwainEngineTest::SetUp() {
  TwainTest::SetUp();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
}

void TwainEngineTest::TearDown() {
  CoUninitialize();
  TwainTest::TearDown();
}

_QLSCANINFO DefaultRecord() { return MK900DefaultRecord(); }

std::vector<BYTE> ExpectedImage(uint32_t width, uint32_t length, unsigned bits, bool jpeg) {
  const uint32_t stride = twain_ds::PatternStride(width, bits);
  // Widening to size_t keeps stride times length from wrapping in 32 bits.
  std::vector<BYTE> image(size_t{stride} * length);
  for (uint32_t row = 0; row < length; ++row) {
    BYTE* line = image.data() + size_t{row} * stride;
    twain_ds::PatternRow(row, width, bits, line);
    // For 24-bit non-JPEG images, bytes 0 and 2 of each 3-byte pixel are swapped; at x=1, bytes 3
    // and 5 trade places. Other depths keep the pattern row unchanged.
    for (uint32_t x = 0; bits == 24 && !jpeg && x < width; ++x) std::swap(line[3 * x], line[3 * x + 2]);
  }
  return image;
}

TW_IDENTITY TestIdentity() {
  TW_IDENTITY identity{};
  identity.ProtocolMajor = 2;
  identity.ProtocolMinor = 2;
  identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  FormatStr32(identity.ProductName, "%s", "session test");
  return identity;
}

TW_UINT32 OpenSession(CTWAINSession& session, const TwainSourceStandIn& stand_in, int number) {
  // A non-zero OpenDSM result is returned at once, and OpenDS is not attempted.
  if (const TW_UINT32 result = session.OpenDSM(number, TestIdentity())) return result;
  const std::u16string path = stand_in.wide_path();
  return session.OpenDS(&path);
}

// The deadline is 30000 ms.
bool Signalled(platform::Event& event) { return event.wait(30000) == WAIT_OBJECT_0; }

}  // namespace twaintest
