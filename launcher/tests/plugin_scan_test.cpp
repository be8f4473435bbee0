// A scan through the plug-in as the launcher runs one: the class created
// from its registration on a thread of a single-threaded apartment, a
// unit whose key names the data source stand-in, and the launcher's order
// of calls, against the stand-in's pattern page.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/testing/server_library.h"
#include "plugin_fixture.h"
#include "twain_fixture.h"

namespace {

// The shared library that the registered class must be loaded from.
constexpr char kLibraryFile[] = "libQLMK900.so";

class PluginScan : public twaintest::TwainEngineTest {
 protected:
  void TearDown() override {
    // The published units are removed before the base fixture tears down.
    units_.Clear();
    TwainEngineTest::TearDown();
  }

  plugintest::PublishedUnits units_;
};

TEST_F(PluginScan, APageInColourThroughTheRegisteredClass) {
  platform::testing::install_server_library(kLibraryFile);
  // A fatal failure inside the helper ends only the helper, so the test checks for one and stops
  // here.
  if (HasFatalFailure()) return;
  // The unit's key names the data source's path, so IsInstalled finds the unit and INITIALIZE
  // opens that source.
  units_.Add("HVN90001234", plugintest::UnitKey().data_source(stand_in().path().string()));

  platform::ComPtr<IHardwareInterface> scanner;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Scanner_MK900, nullptr, CLSCTX_INPROC_SERVER, IID_IHardwareInterface, scanner.put_void()),
      S_OK);
  // The class was loaded from the library in the system folder.
  EXPECT_EQ(platform::loaded_module_path(kLibraryFile), platform::SystemRoot::system_dir() / kLibraryFile);

  _QLSCANINFO* defaults = nullptr;
  ASSERT_EQ(scanner->GetDefaults(&defaults), S_OK);
  // A copy is kept and the block is freed, because the caller owns it.
  _QLSCANINFO record = *defaults;
  CoTaskMemFree(defaults);
  LONG installed = 0;
  ASSERT_EQ(scanner->IsInstalled(&installed), S_OK);
  ASSERT_EQ(installed, 1);
  _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
  ASSERT_EQ(scanner->ScanCommand(QLSCAN_INITIALIZE, &record, &status), S_OK);
  ASSERT_EQ(status, QLHARDWARE_STATUS_OK);

  record.DataType = QLSCANMODE_COLOR;
  record.Xresolution = record.Yresolution = 100;
  record.Window = _QLSCANWINDOW{0, 0, 850, 1100};
  LONG written = -1;
  std::vector<BYTE> buffer(static_cast<size_t>(record.MaxBufferSize));
  // CONFIG reports its status through written, not through the HRESULT.
  EXPECT_EQ(scanner->Scan(QLSCAN_CONFIG, &record, 0, buffer.data(), &written), S_OK);
  EXPECT_EQ(written, QLHARDWARE_STATUS_OK);

  std::vector<BYTE> image;
  _QLSCANCOMMAND step = QLSCAN_START;
  // START makes the first read and SCAN every later one. The cap of 1000 reads bounds a source
  // that never ends.
  for (int reads = 0; reads < 1000; ++reads, step = QLSCAN_SCAN) {
    ASSERT_EQ(scanner->Scan(step, &record, record.MaxBufferSize, buffer.data(), &written), S_OK);
    if (written == 0) break;
    image.insert(image.end(), buffer.begin(), buffer.begin() + written);
  }
  EXPECT_EQ(written, 0) << "the image ends with a read of no bytes";
  EXPECT_EQ(record.WidthPixels, 850);
  EXPECT_EQ(record.Lines, 1100);
  EXPECT_EQ(record.PixelBits, 24);
  // 850 pixels of 3 bytes make 2550 bytes, padded to 2552, a multiple of 4.
  EXPECT_EQ(record.WidthBytes, 2552);
  EXPECT_TRUE(image == twaintest::ExpectedImage(850, 1100, 24, false)) << image.size() << " bytes";
  LONG error = -1;
  platform::Bstr message;
  EXPECT_EQ(scanner->GetLastError(&error, message.out()), S_OK);
  EXPECT_EQ(error, QLHARDWARE_STATUS_OK);

  EXPECT_EQ(scanner->Scan(QLSCAN_FINISH, &record, 0, buffer.data(), &written), S_OK);
  ASSERT_EQ(scanner->ScanCommand(QLSCAN_UNINITIALIZE, &record, &status), S_OK);
  EXPECT_EQ(status, QLHARDWARE_STATUS_OK);
  // After UNINITIALIZE the data source's library is no longer loaded.
  EXPECT_FALSE(StandInLoaded()) << "the data source goes with the session";
}

}  // namespace
