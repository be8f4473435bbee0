// The C API frame: the export table of the built library and the answers of
// every export without a scanner object.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "cmddriver/driver_state.h"
#include "cmddriver/mk900_api.h"
#include "platform/module.h"
#include "platform/testing/temp_root.h"

namespace {

// Every symbol name the library must export, no more and no fewer. The first test compares this
// set with the library's defined dynamic symbols and the second resolves each name at run time, so
// a new export needs an entry here and a new count in the size check.
const std::set<std::string> kExports = {"InitializeDriver",
                                        "InitializeScanner",
                                        "TerminateDriver",
                                        "GetScannerAbility",
                                        "GetScannerAbilityEx",
                                        "GetLogicalScannerAbility",
                                        "GetLogicalScannerAbilityEx",
                                        "GetScannerStatus",
                                        "GetScannerStatusEx",
                                        "GeneralOperation",
                                        "GetDeviceList",
                                        "DestroyDeviceList",
                                        "SelectDevice",
                                        "GetOperatingDeviceName",
                                        "SetScanParameter",
                                        "SetGammaTable",
                                        "SetGamma16BitTable",
                                        "GetADFStatus",
                                        "StartScanJob",
                                        "EndScanJob",
                                        "StartScan",
                                        "ReadScan",
                                        "ReadScanEx",
                                        "ReadScanEx2",
                                        "DoCancel",
                                        "StopScan",
                                        "SetPowerSaveTime",
                                        "SetSpeedMode",
                                        "GetLightStatus",
                                        "LampOn",
                                        "LampOff",
                                        "DetectOtherAccessories",
                                        "SwitchStrip",
                                        "TuneScanLength",
                                        "DoCalibration",
                                        "GetBackgroundRaster",
                                        "ResetScanner",
                                        "SetPrintPortMode",
                                        "SendUltraSonicConcernArea",
                                        "ManageIntelligentMultiFeedData",
                                        "ResetIntelligentMultiFeedData",
                                        "Send2DConvolutionFilter",
                                        "SetBatchScanParameter",
                                        "ReadNVMData",
                                        "WriteNVMData",
                                        "InitializeNVM",
                                        "TestNVM",
                                        "SetNVRAMValue",
                                        "ReadEndorserNVMData",
                                        "ReadPushButton",
                                        "InitialButton",
                                        "CheckPushButton",
                                        "ResetPushButton",
                                        "ReadLcdInformation",
                                        "ReadAppList",
                                        "SendAppList",
                                        "SendApplistAndCheckSum",
                                        "SendApplistKey",
                                        "ReadBackupInfo",
                                        "ReadBackupData",
                                        "SendBackupDataFinishedEvent",
                                        "ReadLEDNumber",
                                        "SetLEDNumber",
                                        "SetMemberOfStructure",
                                        "SendEdgeData",
                                        "ReadEdgeData",
                                        "SendFinishCmd",
                                        "ReadUltraSonicRawData",
                                        "GetRawDataInfo",
                                        "SendControlRawData",
                                        "SendRawDataControl",
                                        "ShadingCalibration",
                                        "ReadFlashRAMInfo",
                                        "ReadFlashRAMData",
                                        "WriteFlashRAMData",
                                        "MFPReadFlashRAMInfo",
                                        "MFPReadFlashRAMData",
                                        "MFPWriteFlashRAMData",
                                        "ReadRawData",
                                        "GetLCD_String",
                                        "SetLCD_String",
                                        "SetConvolution",
                                        "DetectFirmwareStatus",
                                        "DownLoadFirmware",
                                        "SetControlPanelParm",
                                        "GetControlPanelParm",
                                        "SendAsicRegister",
                                        "WriteAsicRegister",
                                        "ReadAsicRegister",
                                        "GetFirmwareVersion",
                                        "ReadFaxImage",
                                        "SendFaxBoardData"};

TEST(ExportTable, LibraryExportsExactlyTheApi) {
  // The set silently drops a duplicate initializer, so this count check is what catches a name
  // typed twice or one left out.
  ASSERT_EQ(kExports.size(), 92u);
  // nm -D lists the dynamic symbol table and --defined-only drops imported symbols, so only what
  // the library itself provides is compared.
  const std::string command = "nm -D --defined-only " + (platform::testing::build_lib_dir() / "libMK900.so").string();
  // popen runs the command through the shell and returns a stream of its standard output; null
  // means the process could not be started.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  std::array<char, 512> line{};
  // Each fgets call reads at most 511 characters of one output line into the zero-initialised
  // buffer.
  while (fgets(line.data(), line.size(), pipe) != nullptr) {
    char address[64], type[8], name[256];
    // A line counts only if it splits into address, type and name; the field widths keep each
    // token inside its array, and lines with fewer fields are skipped.
    if (std::sscanf(line.data(), "%63s %7s %255s", address, type, name) == 3) names.insert(name);
  }
  // pclose returns nm's exit status, so a missing library or a failing nm fails here even when
  // some names were read.
  ASSERT_EQ(pclose(pipe), 0);
  // Exact equality: an extra exported helper fails the test just as a missing API function does.
  EXPECT_EQ(names, kExports);
  // The version read from the built file must match in all four parts.
  EXPECT_EQ(platform::read_file_version(platform::testing::build_lib_dir() / "libMK900.so"),
            (platform::FileVersion{1, 0, 0, 1}));
}

TEST(ExportTable, LoadedLibraryAnswersWithoutADevice) {
  // The TempRoot object is held for the whole test body.
  platform::testing::TempRoot root;
  // The library is loaded from the build directory by file name, and ASSERT_TRUE stops the test if
  // the handle converts to false.
  platform::Module lib = platform::Module::load(platform::testing::build_lib_dir(), "libMK900.so");
  ASSERT_TRUE(lib);
  // Each export must also resolve through the dynamic loader; a failure prints the name that did
  // not resolve.
  for (const std::string& name : kExports) EXPECT_NE(lib.symbol(name.c_str()), nullptr) << name;
  // The signatures given to function must match the exports' declarations, since each call goes
  // through a pointer of that type.
  auto initialize = lib.function<BOOL()>("InitializeDriver");
  auto status = lib.function<BOOL(void*, void*, void*, DWORD*)>("GetScannerStatusEx");
  auto terminate = lib.function<BOOL()>("TerminateDriver");
  // With no scanner attached, starting the driver fails.
  EXPECT_FALSE(initialize());
  DWORD code = 0;
  // The status call itself succeeds with null for its first three arguments and reports the
  // missing device through the last one.
  EXPECT_TRUE(status(nullptr, nullptr, nullptr, &code));
  EXPECT_EQ(code, kErrNoDevice);
  // Termination succeeds after a failed start, and a second call succeeds too, so tear-down may be
  // repeated.
  EXPECT_TRUE(terminate());
  EXPECT_TRUE(terminate());
}

// Fixture for tests run without a scanner object; SetUp plants 77 in the shared last-error
// variable so that a test can see whether a call wrote to it.
class NoScanner : public platform::testing::RootTest {
 protected:
  void SetUp() override { gErrorCode = 77; }
};

// Each export in the table must answer FALSE and leave the planted error untouched.
TEST_F(NoScanner, ForwardingExportsAnswerZeroAndKeepTheError) {
  // The buffers are large enough for the longest length passed below: 1024 bytes for the gamma
  // table and 256 words for the 16-bit table.
  BYTE buf[1024] = {};
  WORD words[256] = {};
  ScannerAbility ability{};
  ScannerAbilityEx ability_ex{};
  ScanParam param{};
  ReadScanExParam rs{};
  ReadScanEx2Param rs2{};
  NvmData nvm{};
  ButtonStatus buttons{};
  PanelInfo panel{};
  BackupInfo backup{};
  EdgeData edge{};
  RawInfo raw{};
  RawDataControl raw_control{};
  FlashRAMInfo flash{};
  DWORD dw = 0;
  char text[64] = "";
  // Each entry pairs an export's name with a lambda that calls it with fixed arguments; the
  // lambdas capture the locals above by reference, so all the calls share the same buffers.
  const std::pair<const char*, std::function<BOOL()>> calls[] = {
      {"GetScannerAbility", [&] { return GetScannerAbility(&ability); }},
      {"GetScannerAbilityEx", [&] { return GetScannerAbilityEx(&ability_ex); }},
      {"GetLogicalScannerAbility", [&] { return GetLogicalScannerAbility(&ability, 1); }},
      {"GetLogicalScannerAbilityEx", [&] { return GetLogicalScannerAbilityEx(&ability_ex, 1); }},
      {"GeneralOperation", [&] { return GeneralOperation(1, 2, 3, 1, buf); }},
      {"SetScanParameter", [&] { return SetScanParameter(&param); }},
      {"SetGammaTable", [&] { return SetGammaTable(buf, 1, 1024); }},
      {"SetGamma16BitTable", [&] { return SetGamma16BitTable(words, 1, 256); }},
      {"GetADFStatus", [&] { return GetADFStatus(buf); }},
      {"StartScanJob", [] { return StartScanJob(); }},
      {"EndScanJob", [] { return EndScanJob(); }},
      {"StartScan", [] { return StartScan(); }},
      {"ReadScan", [&] { return ReadScan(nullptr, buf, 16); }},
      {"ReadScanEx", [&] { return ReadScanEx(&rs); }},
      {"ReadScanEx2", [&] { return ReadScanEx2(&rs2); }},
      {"DoCancel", [] { return DoCancel(); }},
      {"StopScan", [] { return StopScan(); }},
      {"SetPowerSaveTime", [] { return SetPowerSaveTime(15); }},
      {"SetSpeedMode", [] { return SetSpeedMode(1); }},
      {"GetLightStatus", [&] { return GetLightStatus(buf); }},
      {"LampOn", [] { return LampOn(); }},
      {"LampOff", [] { return LampOff(); }},
      {"DetectOtherAccessories", [&] { return DetectOtherAccessories(buf, 8); }},
      {"SwitchStrip", [] { return SwitchStrip(1); }},
      {"TuneScanLength", [] { return TuneScanLength(1, 2, 3); }},
      {"GetBackgroundRaster", [&] { return GetBackgroundRaster(buf, 16); }},
      {"SendUltraSonicConcernArea", [&] { return SendUltraSonicConcernArea(buf); }},
      {"ManageIntelligentMultiFeedData", [&] { return ManageIntelligentMultiFeedData(1, 2, buf); }},
      {"ResetIntelligentMultiFeedData", [] { return ResetIntelligentMultiFeedData(); }},
      {"Send2DConvolutionFilter", [&] { return Send2DConvolutionFilter(1, buf); }},
      {"ReadNVMData", [&] { return ReadNVMData(&nvm); }},
      {"WriteNVMData", [&] { return WriteNVMData(&nvm); }},
      {"InitializeNVM", [&] { return InitializeNVM(buf); }},
      {"TestNVM", [] { return TestNVM(); }},
      {"SetNVRAMValue", [&] { return SetNVRAMValue(buf, 4, 1); }},
      {"ReadEndorserNVMData", [&] { return ReadEndorserNVMData(buf); }},
      {"ReadPushButton", [&] { return ReadPushButton(&buttons); }},
      {"InitialButton", [&] { return InitialButton(&buttons); }},
      {"ReadLcdInformation", [&] { return ReadLcdInformation(&panel); }},
      {"ReadAppList", [&] { return ReadAppList(&dw); }},
      {"SendAppList", [] { return SendAppList(5); }},
      {"SendApplistAndCheckSum", [&] { return SendApplistAndCheckSum(4, buf); }},
      {"SendApplistKey", [] { return SendApplistKey(); }},
      {"ReadBackupInfo", [&] { return ReadBackupInfo(&backup); }},
      {"ReadBackupData", [&] { return ReadBackupData(buf, 16); }},
      {"SendBackupDataFinishedEvent", [] { return SendBackupDataFinishedEvent(1); }},
      {"ReadLEDNumber", [&] { return ReadLEDNumber(buf); }},
      {"SetLEDNumber", [] { return SetLEDNumber(7); }},
      {"SetMemberOfStructure", [&] { return SetMemberOfStructure(2, 2, buf, 8, &dw); }},
      {"SendEdgeData", [&] { return SendEdgeData(&edge, 0); }},
      {"ReadEdgeData", [&] { return ReadEdgeData(&edge, 0); }},
      {"SendFinishCmd", [] { return SendFinishCmd(); }},
      {"ReadUltraSonicRawData", [&] { return ReadUltraSonicRawData(buf, 16); }},
      {"GetRawDataInfo", [&] { return GetRawDataInfo(&raw); }},
      {"SendControlRawData", [&] { return SendControlRawData(buf, 1); }},
      {"SendRawDataControl", [&] { return SendRawDataControl(&raw_control); }},
      {"ShadingCalibration", [] { return ShadingCalibration(0); }},
      {"ReadFlashRAMInfo", [&] { return ReadFlashRAMInfo(&flash); }},
      {"ReadFlashRAMData", [&] { return ReadFlashRAMData(buf, 16, 0); }},
      {"WriteFlashRAMData", [&] { return WriteFlashRAMData(buf, 16, 0); }},
      {"MFPReadFlashRAMInfo", [&] { return MFPReadFlashRAMInfo(buf); }},
      {"MFPReadFlashRAMData", [&] { return MFPReadFlashRAMData(0, buf, 16); }},
      {"MFPWriteFlashRAMData", [&] { return MFPWriteFlashRAMData(0, buf, 16); }},
      {"ReadRawData", [&] { return ReadRawData(buf, 16); }},
      {"GetLCD_String", [&] { return GetLCD_String(text, buf); }},
      {"SetLCD_String", [&] { return SetLCD_String(text, 0); }},
      {"SetConvolution", [] { return SetConvolution(1, 2, 3, 4, 5, 6); }},
      {"DetectFirmwareStatus", [&] { return DetectFirmwareStatus(buf); }},
      {"DownLoadFirmware", [&] { return DownLoadFirmware(text); }},
      {"SetControlPanelParm", [] { return SetControlPanelParm(1, 2); }},
      {"GetControlPanelParm", [&] { return GetControlPanelParm(1, buf); }},
      {"SendAsicRegister", [] { return SendAsicRegister(1, 2); }},
      {"WriteAsicRegister", [] { return WriteAsicRegister(1, 2); }},
      {"ReadAsicRegister", [&] { return ReadAsicRegister(1, buf); }},
      {"GetFirmwareVersion", [&] { return GetFirmwareVersion(buf); }},
      {"ReadFaxImage", [&] { return ReadFaxImage(text, text); }},
      {"SendFaxBoardData", [&] { return SendFaxBoardData(1, 16, buf); }},
  };
  // These 77 entries and 15 other exports make up the 92 names of the export table; an entry
  // dropped from the list fails this count.
  ASSERT_EQ(std::size(calls), 77u);
  for (const auto& [name, call] : calls) {
    // The error is never reset inside the loop, so the first export that overwrites it is the
    // first name reported, and every later entry then fails too.
    EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(gErrorCode, 77u) << name;
  }
}

TEST_F(NoScanner, FixedAnswersAndStatus) {
  WORD value = 0;
  // Without a scanner, CheckPushButton still succeeds and writes the fixed value 131 to its
  // argument.
  EXPECT_TRUE(CheckPushButton(&value));
  EXPECT_EQ(value, 131);
  // These five exports succeed without a scanner object.
  EXPECT_TRUE(DoCalibration(1, 2, 3));
  EXPECT_TRUE(ResetScanner());
  EXPECT_TRUE(SetPrintPortMode());
  EXPECT_TRUE(SetBatchScanParameter());
  EXPECT_TRUE(ResetPushButton());

  // A code above a byte shows as "not supported" in the status byte.
  gErrorCode = kErrDeviceStatus2500;
  // The narrow status form writes one byte and the extended form writes a whole DWORD, so each
  // gets its own variable.
  BYTE status = 0;
  DWORD status_ex = 0;
  EXPECT_TRUE(GetScannerStatus(nullptr, nullptr, nullptr, &status));
  EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, &status_ex));
  // The byte form gets kErrNotSupported instead of the wide code, while the extended form keeps
  // the full value.
  EXPECT_EQ(status, kErrNotSupported);
  EXPECT_EQ(status_ex, kErrDeviceStatus2500);
  // A code that fits in a byte is reported unchanged by the narrow form.
  gErrorCode = kErrEndOfPage;
  EXPECT_TRUE(GetScannerStatus(nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(status, kErrEndOfPage);
}

TEST_F(NoScanner, DeviceListWithoutDevices) {
  // Both outputs start at values the call must overwrite: a non-null pointer that is never
  // dereferenced and a count of 5, so leaving either one unchanged fails the test.
  DevInfo* list = reinterpret_cast<DevInfo*>(0x1);
  DWORD count = 5;
  // With zero as the last argument the list is empty: the pointer is set to null and the count to
  // zero.
  EXPECT_TRUE(GetDeviceList(&list, &count, 0));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  // Destroying a null list succeeds.
  EXPECT_TRUE(DestroyDeviceList(nullptr));

  // With 1 as the last argument, the driver returns its fixed table of 71 entries even though no
  // device is present; the checks look at the first entry's device name and the last entry's model
  // name.
  ASSERT_TRUE(GetDeviceList(&list, &count, 1));
  ASSERT_EQ(count, 71u);
  EXPECT_STREQ(list[0].szDeviceName, "usb:0xf4a1:0xf900");
  EXPECT_STREQ(list[70].szModelName, "RS-270");
  // The returned array is released through DestroyDeviceList, the call that pairs with
  // GetDeviceList.
  EXPECT_TRUE(DestroyDeviceList(list));
}

TEST_F(NoScanner, SelectionNamesAndRollback) {
  const std::string mk900 = "usb:0xf4a1:0xf900:HVN90001234";
  // Selection works before any InitializeDriver call.
  EXPECT_TRUE(SelectDevice(mk900.c_str()));
  char name[256];
  ASSERT_TRUE(GetOperatingDeviceName(name, sizeof(name)));
  EXPECT_EQ(name, mk900);

  // A name that does not fit is refused and changes nothing.
  EXPECT_FALSE(SelectDevice(std::string(256, 'u').c_str()));
  ASSERT_TRUE(GetOperatingDeviceName(name, sizeof(name)));
  EXPECT_EQ(name, mk900);

  // The caller's `size` bytes get the name's head, zero-padded and without a
  // terminator when the name is as long as the buffer or longer; nothing past
  // them is written and the last error stays as it was.
  std::string padded = mk900;
  // The expected bytes are the 29-character name followed by zeros up to 64, so for any size the
  // first size bytes of padded are what the call must produce.
  padded.resize(64, '\0');
  // Sizes 1 and 10 cut the name, 29 is exactly the name with no terminator, 30 adds one zero byte,
  // and 48 adds 19 zero bytes of padding.
  for (const DWORD size :
       {DWORD{1}, DWORD{10}, static_cast<DWORD>(mk900.size()), static_cast<DWORD>(mk900.size() + 1), DWORD{48}}) {
    SCOPED_TRACE(size);
    char head[64];
    // Filling with '#' makes any write past size visible; the largest size, 48, keeps head[48]
    // inside the 64-byte array.
    std::memset(head, '#', sizeof(head));
    // A non-zero error before the call shows that a successful read leaves the last error alone.
    gErrorCode = kErrNoPaper;
    EXPECT_TRUE(GetOperatingDeviceName(head, size));
    EXPECT_EQ(gErrorCode, kErrNoPaper);
    EXPECT_EQ(std::string(head, size), padded.substr(0, size));
    EXPECT_EQ(head[size], '#');
  }
  // No buffer: nothing to fill, unless a size says there is one.
  EXPECT_TRUE(GetOperatingDeviceName(nullptr, 0));
  EXPECT_EQ(gErrorCode, kErrNoPaper);
  // A null buffer with a non-zero size fails and records kErrBadValue.
  EXPECT_FALSE(GetOperatingDeviceName(nullptr, 16));
  EXPECT_EQ(gErrorCode, kErrBadValue);

  // With a scanner object, a device that does not start leaves the previous selection in force.
  gErrorCode = 0;
  EXPECT_FALSE(InitializeDriver());
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  // Selecting another device now fails, and the name read back is still the earlier selection.
  EXPECT_FALSE(SelectDevice("usb:0x1e5a:0x2300"));
  ASSERT_TRUE(GetOperatingDeviceName(name, sizeof(name)));
  EXPECT_EQ(name, mk900);
  // TerminateDriver clears the selection, so the name read back is empty; a second termination
  // still succeeds.
  EXPECT_TRUE(TerminateDriver());
  ASSERT_TRUE(GetOperatingDeviceName(name, sizeof(name)));
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(TerminateDriver());
}

}  // namespace
