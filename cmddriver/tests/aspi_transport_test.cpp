// The ASPI transport against MK900 units put behind the SCSI scanner class
// at ASPI addresses in the test process, reached through the real ASPI
// layer stand-in (libwnaspi32.so) installed in the test root's system
// folder: the enumeration and the device list, a scan through the C API,
// how failed requests set gErrorCode, the requests of long transfers,
// pending requests, and the selection and release of the transport.
#include "cmddriver/aspi_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "cmddriver/device_list.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scanner.h"
#include "cmddriver/scsi_object.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scsi_units.h"
#include "devsim/aspi_stand_in.h"
#include "devsim/scsi_attachment.h"
#include "platform/device/aspi.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace {

using cmddriver::testing::count_in;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

constexpr char kSerialA[] = "HVN90004321";
constexpr char kSerialB[] = "HVN90008765";
constexpr char kSerialC[] = "HVN90001357";
// The target status the Busy wrapper reports in place of running the command.
constexpr BYTE kStatusBusy = 0x08;

// An MK900 unit at an ASPI address. While `busy_opcode` names a command,
// the target answers it with BUSY instead of running it.
class AspiUnit {
 public:
  // Members start in declaration order, so the model exists before the target whose factory
  // connects to it. The wrapper holds busy_opcode by reference, so setting it later affects
  // connections already made.
  AspiUnit(platform::AspiAddress address, std::string serial)
      : model(cmddriver::testing::scsi_unit_options(std::move(serial))),
        target_(address, [this]() -> std::unique_ptr<platform::ScsiConnection> {
          auto inner = devsim::connect_scsi_model(model, 0);
          return inner ? std::make_unique<Busy>(std::move(inner), busy_opcode) : nullptr;
        }) {}

  devsim::Mk900 model;
  std::atomic<int> busy_opcode{-1};

 private:
  class Busy final : public cmddriver::testing::ForwardingScsiConnection {
   public:
    Busy(std::unique_ptr<platform::ScsiConnection> inner, std::atomic<int>& opcode)
        : ForwardingScsiConnection(std::move(inner)), opcode_(opcode) {}
    DWORD execute(const platform::ScsiCommand& c, platform::ScsiOutcome& o, std::chrono::milliseconds t) override {
      // A byte never equals -1, so with busy_opcode at -1 every command reaches the model.
      if (c.cdb[0] != opcode_) return ForwardingScsiConnection::execute(c, o, t);
      o = {};
      // The call returns ERROR_SUCCESS with only a BUSY target status, so the transport sees a
      // status from the device, not a failure to reach it.
      o.target_status = kStatusBusy;
      return ERROR_SUCCESS;
    }

   private:
    std::atomic<int>& opcode_;
  };

  platform::InProcessScsiTarget target_;
};

bool layer_loaded() { return !platform::loaded_module_path(platform::kAspiLibraryFile).empty(); }

class AspiTransportTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // The transport's lines (levels 12 and 13) go to the log too.
    set_debug_level(13);
    install_layer();
  }

  void TearDown() override {
    // The layer keeps its connections to the units until it unloads.
    TerminateDriver();
    // Dropping the cache lets the layer unload, which must happen before the units it holds
    // connections to are destroyed.
    CASPIobject::DropDeviceCache();
    ASSERT_FALSE(layer_loaded());
    units_.clear();
    ScannerTest::TearDown();
  }

  // Copies the built stand-in into the root's system folder, as an
  // installation of an ASPI layer would put it there.
  static void install_layer() {
    std::filesystem::create_directories(platform::SystemRoot::system_dir());
    std::filesystem::copy_file(platform::testing::build_lib_dir() / platform::kAspiLibraryFile,
                               platform::SystemRoot::system_dir() / platform::kAspiLibraryFile,
                               std::filesystem::copy_options::overwrite_existing);
  }

  static void answer_pending(bool pending) {
    platform::RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, devsim::aspi_stand_in::kSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword(devsim::aspi_stand_in::kPendingValue, pending ? 1 : 0), ERROR_SUCCESS);
  }

  AspiUnit& plug(unsigned adapter, unsigned id, const char* serial) {
    // Each unit is stored behind its own pointer, so the returned reference stays valid as more
    // are plugged and the unit lives until the test ends.
    return *units_.emplace_back(new AspiUnit({adapter, id}, serial));
  }

  // The device list's records with every found device of the table.
  static std::vector<DevInfoEx> listed() {
    DevInfoEx* records = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(CIoObject::GetDeviceList(&records, &count, cmddriver::kListAllFound));
    std::vector<DevInfoEx> list(records, records + count);
    std::free(records);
    return list;
  }

  // Starts the driver on the unit with `serial`, over the ASPI transport.
  static void start_aspi(const char* serial) {
    cmddriver::testing::start_scsi_unit(serial);
    // The start must have chosen the ASPI transport, not another SCSI path.
    ASSERT_NE(dynamic_cast<CASPIobject*>(CIoObject::current()), nullptr);
  }

  // Starts the driver on `unit` (serial A) with a wide image page begun.
  static CIoObject* start_page(AspiUnit& unit) {
    start_aspi(kSerialA);
    cmddriver::testing::begin_wide_page(CIoObject::current(), unit.model);
    return CIoObject::current();
  }

  std::vector<std::unique_ptr<AspiUnit>> units_;
};

TEST_F(AspiTransportTest, ListsTheHighestScannerOfEachHostAdapterThroughTheCApi) {
  AspiUnit& low = plug(0, 2, kSerialA);
  plug(0, 5, kSerialB);
  plug(2, 0, kSerialC);

  DevInfo* devices = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(GetDeviceList(&devices, &count, cmddriver::kListAllFound));
  // Adapter 0 has scanners at ids 2 and 5 and adapter 2 one at id 0. Only adapter 0's id-5 unit
  // and adapter 2's unit are listed.
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(devices[0].szDeviceName, "scsi:CORVANE:RS-270:HVN90008765");
  EXPECT_STREQ(devices[1].szDeviceName, "scsi:CORVANE:RS-270:HVN90001357");
  EXPECT_EQ(devices[0].LinkType, LINK_SCSI);
  EXPECT_STREQ(devices[0].szVendorName, "CORVANE");
  EXPECT_STREQ(devices[0].szModelName, "RS-270");
  EXPECT_STREQ(devices[0].szSerialNumber, kSerialB);
  // All three units share one profile, so the low unit's inquiry byte 62 is what the listed unit
  // reports.
  EXPECT_EQ(devices[0].ScannerType, low.model.options().profile.inquiry[62]);
  DestroyDeviceList(devices);
  EXPECT_TRUE(low.model.command_log().empty());  // adapter 0 stopped at its highest scanner
  EXPECT_FALSE(layer_loaded());
  const std::string log = log_text();
  EXPECT_NE(log.find("HACount = 3"), std::string::npos);
  EXPECT_NE(log.find("wnaspi32.dll path = " + (platform::SystemRoot::system_dir() / "libwnaspi32.so").string()),
            std::string::npos);

  // Under the device table's USB-or-SCSI row; the cache answers the next list.
  const std::vector<DevInfoEx> records = listed();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ASICtype, 1u);
  // The second listing logs no new host-adapter count, since the cache answers it.
  EXPECT_EQ(count_in(log_text(), "HACount = "), 1u);

  // With a pass-through unit present the ASPI layer is not asked.
  CASPIobject::DropDeviceCache();
  devsim::Mk900 node_model(cmddriver::testing::scsi_unit_options("HVN90002468"));
  // The pass-through unit lives only in this scope, so the SCSI cache is dropped at the end so no
  // later listing sees it.
  devsim::InProcessScsiModel node(node_model, 3);
  const size_t asked = count_in(log_text(), "CASPIobject::GetDeviceList in");
  const std::vector<DevInfoEx> with_node = listed();
  ASSERT_EQ(with_node.size(), 1u);
  EXPECT_STREQ(with_node[0].Info.szSerialNumber, "HVN90002468");
  EXPECT_EQ(count_in(log_text(), "CASPIobject::GetDeviceList in"), asked);
  CSCSIobject::DropDeviceCache();
}

TEST_F(AspiTransportTest, EnumerationStopsAtTheEighthScanner) {
  struct Plain {
    explicit Plain(unsigned adapter)
        : model(cmddriver::testing::scsi_unit_options("HVN9000000" + std::to_string(adapter))),
          target(model, platform::AspiAddress{adapter, 0}) {}
    devsim::Mk900 model;
    devsim::InProcessScsiModel target;
  };
  std::vector<std::unique_ptr<Plain>> plain;
  // Nine adapters each have one scanner at id 0. The list stops at kAspiCacheSize entries, record
  // 7 is adapter 7's unit, and adapter 8's unit is never sent a command.
  for (unsigned adapter = 0; adapter < 9; ++adapter) plain.push_back(std::make_unique<Plain>(adapter));
  DevInfoEx* records = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CASPIobject::GetDeviceList(&records, &count));
  ASSERT_EQ(count, kAspiCacheSize);
  EXPECT_STREQ(records[7].Info.szSerialNumber, "HVN90000007");
  std::free(records);
  EXPECT_TRUE(plain.back()->model.command_log().empty());
}

TEST_F(AspiTransportTest, ListsNothingWithoutALayerOrWithoutScanners) {
  EXPECT_TRUE(listed().empty());
  // With no units the layer still reports one host adapter, and the list is empty.
  EXPECT_NE(log_text().find("HACount = 1"), std::string::npos);
  EXPECT_FALSE(layer_loaded());

  // Without the layer file, loading fails once and is logged, and the plugged unit is not listed.
  std::filesystem::remove(platform::SystemRoot::system_dir() / platform::kAspiLibraryFile);
  plug(0, 1, kSerialA);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(count_in(log_text(), "**** LoadLibrary LastError="), 1u);
}

TEST_F(AspiTransportTest, ScansAColourPageThroughTheCApi) {
  plug(1, 4, kSerialA);
  start_aspi(kSerialA);
  CIoObject* transport = CIoObject::current();
  EXPECT_EQ(typeid(*transport), typeid(CASPIobject));
  EXPECT_STREQ(transport->GetIOTypeName(), "SCSI");
  // With the unit at adapter 1, id 4, the device name is the id and the device path names the
  // adapter.
  EXPECT_STREQ(transport->GetDeviceName(), "4");
  EXPECT_STREQ(CASPIobject::selected_entry()->szAspiName, "0000ASPI_RS-27014");
  EXPECT_STREQ(gCurrentDevicePath, "aspi1");  // the access control's "Global\aspi1_CtrlMutex"
  EXPECT_NE(dynamic_cast<CR2*>(CScanner::GetScannerObject()), nullptr);
  EXPECT_TRUE(layer_loaded());
  BYTE buttons[8];
  // The buffer is prefilled with 0xAA so the check proves all 8 bytes were written as zeros.
  std::memset(buttons, 0xAA, sizeof buttons);
  EXPECT_TRUE(transport->GetButtonState(buttons, sizeof buttons));
  EXPECT_EQ(std::vector<BYTE>(buttons, buttons + 8), std::vector<BYTE>(8, 0));

  const ScanParam colour = ScanParamBuilder().mode(kScanModeColor).area(320, 320, 300).build();
  const std::vector<BYTE> colour_aspi = cmddriver::testing::scan_page(colour, 100000).image;
  // A 320 by 320 colour page is 320 times 320 times 3 bytes.
  ASSERT_EQ(colour_aspi.size(), 320u * 320u * 3);

  // The release unloads the layer; the same unit's page over USB is the same.
  TerminateDriver();
  EXPECT_EQ(CIoObject::current(), nullptr);
  EXPECT_FALSE(layer_loaded());
  // The ASPI unit is gone before the USB unit with the same options and pattern page is started,
  // and the two pages must match byte for byte.
  units_.clear();
  start_selected(cmddriver::testing::scsi_unit_options(kSerialA));
  EXPECT_EQ(cmddriver::testing::scan_page(colour, 100000).image, colour_aspi);
}

TEST_F(AspiTransportTest, FailedRequestsSetTheirCodes) {
  AspiUnit& unit = plug(0, 0, kSerialA);
  start_aspi(kSerialA);
  CIoObject* transport = CIoObject::current();
  struct Case {
    const char* name;
    BYTE response_code, key, asc;
    bool busy;
    DWORD before, after;
    BOOL result;
  };
  // Each row gives the sense data or BUSY, gErrorCode before the call, the code expected after,
  // and the result. Translated sense gives 101 and recovered error succeeds with 0. Untranslated
  // sense gives kErrResource only when no code was set before; otherwise a code set earlier, such
  // as 77, is kept. BUSY gives kErrScsiRequest.
  const Case cases[] = {
      {"check condition, translated", 0x70, 2, 0x04, false, 0, 101, FALSE},
      {"check condition, no code, none before", 0x72, 4, 0x60, false, 0, kErrResource, FALSE},
      {"check condition, no code, one before", 0x72, 4, 0x60, false, 77, 77, FALSE},
      {"recovered error", 0x70, 1, 0x37, false, 0, 0, TRUE},
      {"busy", 0, 0, 0, true, 0, kErrScsiRequest, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.busy) {
      unit.busy_opcode = SCSI_TEST_UNIT_READY;
    } else {
      unit.model.add_fault(cmddriver::testing::sense_fault(SCSI_TEST_UNIT_READY, c.response_code, c.key, c.asc));
    }
    gErrorCode = c.before;
    EXPECT_EQ(transport->TestUnitReady(0), c.result);
    EXPECT_EQ(gErrorCode, c.after);
    // BUSY is switched off after each row so the next row's command runs.
    unit.busy_opcode = -1;
  }

  // A unit that is gone: the request on its connection fails, and the next
  // finds no device at the address.
  unit.model.unplug();
  // Both the request on the old connection and the next attempt must give kErrNoDevice.
  for (int i = 0; i < 2; ++i) {
    gErrorCode = 0;
    EXPECT_FALSE(transport->TestUnitReady(0));
    EXPECT_EQ(gErrorCode, kErrNoDevice);
  }
  EXPECT_NE(log_text().find("srbExec.SRB_Status=130"), std::string::npos);
}

TEST_F(AspiTransportTest, LongReadsGoInRequestsOfWholeLinesAndOthersInOne) {
  AspiUnit& unit = plug(0, 0, kSerialA);
  cmddriver::testing::expect_long_transfer_requests(start_page(unit), unit.model);
}

TEST_F(AspiTransportTest, PageEndingInALaterRequestDeliversEveryByte) {
  AspiUnit& unit = plug(0, 0, kSerialA);
  devsim::Fault short_page;
  short_page.action = devsim::FaultAction::short_page;
  short_page.opcode = SCSI_SCAN;
  // The page ends after 50 lines of 3000 bytes, which is the 150000 the shared check expects.
  short_page.lines = 50;
  unit.model.add_fault(short_page);
  cmddriver::testing::expect_page_end_in_a_later_request(start_page(unit), unit.model);
}

TEST_F(AspiTransportTest, PendingRequestsAreWaitedForAndJudgedByTheirFinalStatus) {
  AspiUnit& unit = plug(0, 0, kSerialA);
  CIoObject* transport = start_page(unit);
  answer_pending(true);
  gErrorCode = 0;
  EXPECT_TRUE(transport->TestUnitReady(0)) << gErrorCode;
  std::vector<BYTE> image(6000, 0xEE);
  // The 6000-byte read is two lines of the wide page.
  EXPECT_TRUE(transport->SetReadCmd(kDataTypeImage, image.data(), 6000, 0, kDefaultReadDtq, 0, 0, 3000));
  EXPECT_NE(image.back(), 0xEE);
  unit.model.add_fault(cmddriver::testing::sense_fault(SCSI_TEST_UNIT_READY, 0x70, 2, 0x04));
  EXPECT_FALSE(transport->TestUnitReady(0));
  EXPECT_EQ(gErrorCode, 101u);
  // The count covers the two TEST UNIT READY requests and the read, as start_page cleared the log.
  EXPECT_EQ(unit.model.command_log().size(), 3u);

  // Unloaded right after a pending request.
  TerminateDriver();
  EXPECT_FALSE(layer_loaded());
}

TEST_F(AspiTransportTest, TheNamedOfTwoUnitsOfOneModelIsTheOneScanned) {
  AspiUnit& first = plug(0, 1, kSerialA);
  AspiUnit& second = plug(1, 1, kSerialB);
  // The first unit is the one not named, and the second, with serial B, must get every command.
  cmddriver::testing::expect_named_unit_scanned(first.model, second.model);
  // The second unit sits on adapter 1.
  EXPECT_STREQ(gCurrentDevicePath, "aspi1");
}

TEST_F(AspiTransportTest, CancelAbortsAStalledReadAndTheUnitScansAgain) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the request
  AspiUnit& unit = plug(0, 0, kSerialA);
  start_aspi(kSerialA);
  // The same stall and cancel run once with pending answers and once with immediate ones.
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "answered pending" : "answered at once");
    answer_pending(pending);
    // The second image read stalls.
    const devsim::Fault stall = cmddriver::testing::image_read_stall(2);
    unit.model.clear_log();
    unit.model.add_fault(stall);
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(320, 320, 300).build();
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    // The read blocks on the stall, so it runs on its own thread while this one cancels.
    auto reader = std::async(std::launch::async, [] { return cmddriver::testing::read_until_empty(8192); });
    auto stalled = [&] {
      const auto log = unit.model.command_log();
      return std::any_of(log.begin(), log.end(), [](const devsim::Mk900CommandRecord& r) { return !r.fault.empty(); });
    };
    // The wait polls every 10 ms, for up to 30 seconds.
    for (int i = 0; i < 3000 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stalled());
    EXPECT_TRUE(cmddriver::testing::bounded(DoCancel));
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // After the cancel the job must end within the bound, and a fresh page must scan in full.
    EXPECT_TRUE(cmddriver::testing::bounded(EndScanJob));

    // p is rebuilt because SetScanParameter was given a writable pointer to it.
    p = ScanParamBuilder().mode(kScanModeColor).area(320, 320, 300).build();
    EXPECT_EQ(cmddriver::testing::scan_page(p, 100000).image.size(), 320u * 320u * 3);
  }
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

TEST_F(AspiTransportTest, SelectionTakesTheNamedUnitOrTheFirstOfItsModelAndReleaseForgetsIt) {
  struct Case {
    const char* name;
    bool named;  // the second unit's record with its serial, else the model's alone
    const char* path;
    const char* serial;
  };
  const Case cases[] = {
      {"named second", true, "aspi1", kSerialB},
      {"model only", false, "aspi0", kSerialA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AspiUnit& first = plug(0, 1, kSerialA);
    AspiUnit& second = plug(1, 1, kSerialB);
    DevInfoEx* records = nullptr;
    DWORD count = 0;
    ASSERT_TRUE(CASPIobject::GetDeviceList(&records, &count));
    ASSERT_EQ(count, 2u);
    // Record 1 is the unit on adapter 1, which has serial B.
    DevInfoEx wanted = records[1];
    std::free(records);
    // With the serial cleared the record names only the model, so the first unit of that model, on
    // adapter 0, is taken.
    if (!c.named) wanted.Info.szSerialNumber[0] = '\0';
    CASPIobject* transport = CASPIobject::InitializeDevice(&wanted);
    ASSERT_NE(transport, nullptr);
    // Making the transport current lets the release below be checked through CIoObject::current.
    CIoObject::set_current(transport);
    EXPECT_STREQ(gCurrentDevicePath, c.path);
    EXPECT_STREQ(CASPIobject::selected_entry()->devInfo.szSerialNumber, c.serial);
    EXPECT_TRUE(layer_loaded());
    AspiUnit& taken = c.named ? second : first;
    taken.model.clear_log();
    EXPECT_TRUE(transport->TestUnitReady(0));
    // Exactly one command reaches the taken unit, the TEST UNIT READY.
    EXPECT_EQ(taken.model.command_log().size(), 1u);

    // The initialisation freed the cache: the next list probes again.
    first.model.clear_log();
    ASSERT_TRUE(CASPIobject::GetDeviceList(&records, &count));
    std::free(records);
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(first.model.command_log().empty());

    // The release clears the current transport and unloads the layer. The units are then destroyed
    // so the next case plugs fresh ones at the same addresses.
    transport->ReleaseDevice();
    EXPECT_EQ(CIoObject::current(), nullptr);
    EXPECT_FALSE(layer_loaded());
    units_.clear();
  }
}

}  // namespace
