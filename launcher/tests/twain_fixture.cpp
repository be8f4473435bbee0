#include "twain_fixture.h"

#include "platform/com.h"
#include "platform/global_memory.h"
#include "platform/module.h"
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

_QLSCANINFO DefaultRecord() {
  _QLSCANINFO record{};
  record.Flatbed = 1;
  record.OpticalXResolution = 600;
  record.OpticalYResolution = 600;
  record.MaxBitDepthPerPixel = 16;
  record.BedWidth = 11900;
  record.BedHeight = 17000;
  record.ADFBedWidth = 11900;
  record.ADFBedHeight = 17000;
  record.ADFMaxPages = 50;
  record.SupportedCompressionType = QLSCANMODE_SUPPORT_JPEG;
  record.SupportedDataTypes = 0x8200807;
  record.WidthPixels = 1700;
  record.WidthBytes = 213;
  record.Lines = 2200;
  record.DataType = QLSCANMODE_BITONAL;
  record.PixelBits = 1;
  record.Intensity = 50;
  record.Contrast = 50;
  record.Threshold = 50;
  record.Xresolution = 200;
  record.Yresolution = 200;
  record.RedGamma = record.GreenGamma = record.BlueGamma = 185;
  record.Window = _QLSCANWINDOW{0, 0, 1700, 2200};
  record.ScanHardware = QLSCANHRDW_FLATBED;
  record.RawPixelOrder = 1;
  record.bNeedDataAlignment = 1;
  record.MaxBufferSize = 64000;
  return record;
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
  if (const TW_UINT32 result = session.OpenDSM(number, TestIdentity())) return result;
  const std::u16string path = stand_in.wide_path();
  return session.OpenDS(&path);
}

bool Signalled(platform::Event& event) { return event.wait(30000) == WAIT_OBJECT_0; }

}  // namespace twaintest
