// The SCSI pass-through transport against MK900 units attached as SCSI
// targets in the test process: the platform object's enumeration probe, the
// device list and a scan through the C API, sense translation, the chunks of
// long transfers, the cancel of a page whose unit stopped answering, and the
// selection and release of the transport's handles.
#include "cmddriver/scsi_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scanner.h"
#include "cmddriver/scsi_pass_through.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scsi_units.h"
#include "devsim/scsi_attachment.h"

namespace {

using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;
using cmddriver::testing::start_scsi_unit;
using Record = devsim::Mk900CommandRecord;

// Serial numbers for two units of the same model, used to tell them apart in device lists and
// selection.
constexpr char kSerialA[] = "HVN90004321";
constexpr char kSerialB[] = "HVN90008765";

// An MK900 unit behind the SCSI scanner node `node`, counting the
// connections the driver holds open on it; an open fails while `refuse`.
class ScsiUnit {
 public:
  // Members are built in declaration order, so model, open and refuse all exist before target_
  // installs the callback that uses them. target_ is also destroyed first.
  ScsiUnit(unsigned node, std::string serial)
      : model(cmddriver::testing::scsi_unit_options(std::move(serial))),
        target_(node, [this]() -> std::unique_ptr<platform::ScsiConnection> {
          // While refuse is set, the target reports that the open failed.
          if (refuse) return nullptr;
          auto inner = devsim::connect_scsi_model(model, 0);
          // Each successful connection is wrapped in Counted, so open tracks how many connections
          // are alive right now.
          return inner ? std::make_unique<Counted>(std::move(inner), open) : nullptr;
        }) {}

  devsim::Mk900 model;
  std::atomic<int> open{0};
  std::atomic<bool> refuse{false};

 private:
  // Counted increments the shared count when built and decrements it when destroyed. A nonzero
  // open after a probe therefore means a handle was left open.
  class Counted final : public cmddriver::testing::ForwardingScsiConnection {
   public:
    Counted(std::unique_ptr<platform::ScsiConnection> inner, std::atomic<int>& count)
        : ForwardingScsiConnection(std::move(inner)), count_(count) {
      ++count_;
    }
    ~Counted() override { --count_; }

   private:
    std::atomic<int>& count_;
  };

  platform::InProcessScsiTarget target_;
};

// The unit's command log, in the order the requests arrived.
std::vector<Record> requests_of(const ScsiUnit& unit) { return unit.model.command_log(); }

class ScsiTransportTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // The transport's lines (levels 12 and 13) go to the log too.
    set_debug_level(13);
  }

  // Teardown first ends the driver, drops the cached list and closes the selected handle. Only
  // then are the units destroyed, so no transport still refers to a target that is gone.
  void TearDown() override {
    TerminateDriver();
    CSCSIobject::DropDeviceCache();
    GetPlatform()->CloseSCSIDevice(CSCSIobject::selected_entry());
    units_.clear();
    ScannerTest::TearDown();
  }

  // Units are held by unique_ptr, so the returned reference stays valid when units_ grows.
  ScsiUnit& plug(unsigned node, const char* serial) { return *units_.emplace_back(new ScsiUnit(node, serial)); }

  // The platform object's SCSI list, freed.
  static std::vector<DeviceListEntry> platform_list() {
    DeviceListEntry* list = nullptr;
    DWORD count = 0;
    // The platform allocates the list, and it is freed with std::free after being copied into the
    // vector.
    EXPECT_TRUE(GetPlatform()->GetSCSIDeviceList(&list, &count));
    std::vector<DeviceListEntry> entries(list, list + count);
    // A null list must mean an empty list, and an empty list must be null.
    EXPECT_EQ(list == nullptr, count == 0);
    std::free(list);
    return entries;
  }

  std::vector<std::unique_ptr<ScsiUnit>> units_;
};

// A chunk is the largest multiple of the alignment within 0xFFFF. For 200000 bytes with alignment
// 3000, this is 21*3000 = 63000, because 66000 is too large. Lengths of 0xFFFF or less are
// returned unchanged. An alignment of 0 or above 0xFFFF gives 0xFFFF.
TEST(PassThroughChunk, SplitsAtMultiplesOfTheAlignmentWithinOneRequest) {
  struct Case {
    DWORD length, align, chunk;
  };
  const Case cases[] = {
      {0, 1, 0},           {1000, 3000, 1000},      {0xFFFF, 3000, 0xFFFF}, {200000, 3000, 63000},
      {200000, 0, 0xFFFF}, {200000, 70000, 0xFFFF}, {70000, 1, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmddriver::PassThroughChunk(c.length, c.align), c.chunk) << c.length << " / " << c.align;
  }
}

TEST_F(ScsiTransportTest, EnumerationProbesEachNodeInsideItsMutex) {
  // With nothing attached, the list is empty.
  EXPECT_TRUE(platform_list().empty());

  ScsiUnit& a = plug(0, kSerialA);
  ScsiUnit& b = plug(5, kSerialB);
  const std::vector<DeviceListEntry> list = platform_list();
  ASSERT_EQ(list.size(), 2u);
  // Entries follow node order, so node 5 comes second.
  const DeviceListEntry& e = list[1];
  EXPECT_STREQ(e.devInfo.szDeviceName, "scsi:CORVANE:RS-270:HVN90008765");
  EXPECT_STREQ(e.devInfo.szVendorName, "CORVANE");
  EXPECT_STREQ(e.devInfo.szModelName, "RS-270");
  EXPECT_STREQ(e.devInfo.szSerialNumber, kSerialB);
  EXPECT_EQ(e.devInfo.LinkType, LINK_SCSI);
  EXPECT_EQ(e.devInfo.ScannerType, b.model.options().profile.inquiry[62]);
  EXPECT_EQ(std::string(e.devInfo.Link.Text, 8), "CORVANE ");
  EXPECT_STREQ(e.Scsi.szDevicePath, "\\\\.\\Scanner5");
  EXPECT_STREQ(e.Scsi.szUnit, "0");
  // The list entry holds no open handle; the device is opened only when selected.
  EXPECT_EQ(e.Scsi.hDevice, nullptr);
  EXPECT_STREQ(list[0].Scsi.szDevicePath, "\\\\.\\Scanner0");
  EXPECT_EQ(a.open + b.open, 0);  // every probe closed its node

  // INQUIRY of 5 bytes, of the additional length + 5, the NVM block.
  const std::vector<Record> probe = requests_of(b);
  // Each node is probed with exactly three commands.
  ASSERT_EQ(probe.size(), 3u);
  // The first INQUIRY asks for 5 bytes. The second asks for 160, the additional length plus 5.
  EXPECT_EQ(probe[0].cdb, (std::array<BYTE, 10>{0x12, 0, 0, 0, 5}));
  EXPECT_EQ(probe[1].cdb, (std::array<BYTE, 10>{0x12, 0, 0, 0, 160}));
  // A READ(10) whose transfer-length bytes ask for 0x80, the 128-byte NVM block.
  EXPECT_EQ(probe[2].cdb, (std::array<BYTE, 10>{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}));
  EXPECT_EQ(probe[1].transfer_length, 160u);

  // A pass-through failure skips the node, whether the call or the command fails.
  devsim::Fault broken;
  // Unit a fails its READ at the pass-through call itself, while unit b answers its INQUIRY with a
  // check condition. Either way, that node is left out.
  broken.action = devsim::FaultAction::transfer;
  broken.opcode = SCSI_READ10;
  a.model.add_fault(broken);
  devsim::Fault refused;
  refused.opcode = SCSI_INQUIRY;
  refused.key = 5;
  refused.asc = 0x24;
  b.model.add_fault(refused);
  EXPECT_TRUE(platform_list().empty());
  // Each failed node logs exactly one pass-through error line.
  EXPECT_EQ(cmddriver::testing::count_in(log_text(), "IOCTL_SCSISCAN_CMD for \\\\.\\Scanner0 LastError="), 1u);
  EXPECT_EQ(cmddriver::testing::count_in(log_text(), "IOCTL_SCSISCAN_CMD for \\\\.\\Scanner5 LastError="), 1u);
  // The faults hit only one probe each, so the next list finds both nodes again.
  EXPECT_EQ(platform_list().size(), 2u);
}

TEST_F(ScsiTransportTest, ScansThroughTheCApiOverThePassThrough) {
  plug(2, kSerialA);
  DevInfoEx* records = nullptr;
  DWORD count = 0;
  // The general device list includes the SCSI unit as a SCSI link.
  ASSERT_TRUE(CIoObject::GetDeviceList(&records, &count, cmddriver::kListAllFound));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].Info.LinkType, LINK_SCSI);
  EXPECT_EQ(records[0].ASICtype, 1u);
  const std::string name = records[0].Info.szDeviceName;
  // The caller owns the records and frees them with std::free.
  std::free(records);
  EXPECT_EQ(name, std::string("scsi:CORVANE:RS-270:") + kSerialA);

  start_scsi_unit(kSerialA);
  CIoObject* transport = CIoObject::current();
  ASSERT_NE(transport, nullptr);
  // Starting by serial selects the SCSI transport.
  EXPECT_EQ(typeid(*transport), typeid(CSCSIobject));
  EXPECT_STREQ(transport->GetIOTypeName(), "SCSI");
  EXPECT_STREQ(transport->GetDeviceName(), name.c_str());
  EXPECT_STREQ(gCurrentDevicePath, "Scanner2");  // the access control's "Global\Scanner2_CtrlMutex"
  EXPECT_NE(dynamic_cast<CR2*>(CScanner::GetScannerObject()), nullptr);
  BYTE buttons[8];
  // The buffer is prefilled with 0xAA so that the all-zero result below shows all 8 bytes were
  // written.
  std::memset(buttons, 0xAA, sizeof buttons);
  EXPECT_TRUE(transport->GetButtonState(buttons, sizeof buttons));
  EXPECT_EQ(std::vector<BYTE>(buttons, buttons + 8), std::vector<BYTE>(8, 0));

  const ScanParam colour = ScanParamBuilder().mode(kScanModeColor).area(320, 320, 300).build();
  const ScanParam grey = ScanParamBuilder().mode(kScanModeGray).area(320, 320, 300).build();
  // The SCSI page images are kept for comparison with the same unit over USB.
  const std::vector<BYTE> colour_scsi = cmddriver::testing::scan_page(colour, 100000).image;
  const std::vector<BYTE> grey_scsi = cmddriver::testing::scan_page(grey, 100000).image;
  ASSERT_EQ(colour_scsi.size(), 320u * 320u * 3);
  ASSERT_EQ(grey_scsi.size(), 320u * 320u);

  // The same unit's pages over USB.
  TerminateDriver();
  units_.clear();
  devsim::Mk900Options usb = cmddriver::testing::scsi_unit_options(kSerialA);
  start_selected(usb);
  CIoObject* usb_transport = CIoObject::current();
  EXPECT_EQ(typeid(*usb_transport), typeid(CUSBobject));
  // Both transports deliver identical images for each mode.
  EXPECT_EQ(cmddriver::testing::scan_page(colour, 100000).image, colour_scsi);
  EXPECT_EQ(cmddriver::testing::scan_page(grey, 100000).image, grey_scsi);
}

TEST_F(ScsiTransportTest, CheckConditionGivesTheTranslatedCode) {
  ScsiUnit& unit = plug(0, kSerialA);
  start_scsi_unit(kSerialA);
  CIoObject* transport = CIoObject::current();
  ASSERT_NE(transport, nullptr);
  struct Case {
    const char* name;
    BYTE response_code, key, asc;
    DWORD before, after;
  };
  // Response codes 0x70 and 0x72 are the fixed and descriptor sense formats. A sense with no
  // translation sets kErrResource only when no code is already set. Otherwise the earlier code, 77
  // here, is kept.
  const Case cases[] = {
      {"not ready", 0x70, 2, 0x04, 0, 101},
      {"no code, none before", 0x72, 4, 0x60, 0, kErrResource},
      {"no code, one before", 0x72, 4, 0x60, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault fails only the next TEST UNIT READY, so each case sees a fresh failure.
    unit.model.add_fault(cmddriver::testing::sense_fault(SCSI_TEST_UNIT_READY, c.response_code, c.key, c.asc));
    gErrorCode = c.before;
    EXPECT_FALSE(transport->TestUnitReady(0));
    EXPECT_EQ(gErrorCode, c.after);
  }
  gErrorCode = 0;
  // Once the faults are used up, the unit is ready again.
  EXPECT_TRUE(transport->TestUnitReady(0));
}

TEST_F(ScsiTransportTest, LongTransfersGoInChunksOfTheSameBlock) {
  ScsiUnit& unit = plug(0, kSerialA);
  start_scsi_unit(kSerialA);
  cmddriver::testing::begin_wide_page(CIoObject::current(), unit.model);
  cmddriver::testing::expect_long_transfer_requests(CIoObject::current(), unit.model);
}

TEST_F(ScsiTransportTest, PageEndingInALaterChunkCountsFromTheBlocksStart) {
  ScsiUnit& unit = plug(0, kSerialA);
  start_scsi_unit(kSerialA);
  devsim::Fault short_page;
  short_page.action = devsim::FaultAction::short_page;
  short_page.opcode = SCSI_SCAN;
  short_page.lines = 50;
  unit.model.add_fault(short_page);
  cmddriver::testing::begin_wide_page(CIoObject::current(), unit.model);
  cmddriver::testing::expect_page_end_in_a_later_request(CIoObject::current(), unit.model);
}

TEST_F(ScsiTransportTest, CancelEndsAPageWhoseUnitStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the request
  ScsiUnit& unit = plug(0, kSerialA);
  start_scsi_unit(kSerialA);
  // The stall makes the unit stop answering during the image reads, so the page cannot end by
  // itself.
  const devsim::Fault stall = cmddriver::testing::image_read_stall(2);
  unit.model.add_fault(stall);
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(320, 320, 300).build();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  // The unit has stalled once any log record carries a fault.
  auto stalled = [&] {
    const auto log = requests_of(unit);
    return std::any_of(log.begin(), log.end(), [](const Record& r) { return !r.fault.empty(); });
  };
  // This polls for up to 3000 rounds of 10 ms, about 30 s, for the stall to be reached.
  for (int i = 0; i < 3000 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stalled());
  // EndScanJob must return within the helper's limit. Only the cancel can end the stalled request.
  EXPECT_TRUE(cmddriver::testing::bounded(EndScanJob));

  p = ScanParamBuilder().mode(kScanModeColor).area(320, 320, 300).build();
  // After the cancel, the transport scans a full page again.
  EXPECT_EQ(cmddriver::testing::scan_page(p, 100000).image.size(), 320u * 320u * 3);
}

TEST_F(ScsiTransportTest, TheNamedOfTwoUnitsOfOneModelIsTheOneScanned) {
  ScsiUnit& first = plug(1, kSerialA);
  ScsiUnit& second = plug(4, kSerialB);
  cmddriver::testing::expect_named_unit_scanned(first.model, second.model);
}

TEST_F(ScsiTransportTest, SelectionTakesTheNamedUnitOrTheFirstOfItsModelThatOpensAndReleaseClosesIt) {
  struct Case {
    const char* name;
    bool named;  // the second unit's record with its serial, else the model's alone
    bool first_refuses;
    const char* path;
  };
  const Case cases[] = {
      {"named second, first opens", true, false, "Scanner4"},
      {"model only, first opens", false, false, "Scanner1"},
      {"model only, first refuses", false, true, "Scanner4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScsiUnit& first = plug(1, kSerialA);
    ScsiUnit& second = plug(4, kSerialB);
    DevInfoEx* records = nullptr;
    DWORD count = 0;
    // The two records come back in node order, so records[1] is the unit at node 4.
    ASSERT_TRUE(CSCSIobject::GetDeviceList(&records, &count));
    ASSERT_EQ(count, 2u);
    DevInfoEx wanted = records[1];
    std::free(records);
    ASSERT_STREQ(wanted.Info.szSerialNumber, kSerialB);
    // With the serial cleared, selection is by model alone. It takes the first unit that opens:
    // node 1, or node 4 when node 1 refuses.
    if (!c.named) wanted.Info.szSerialNumber[0] = '\0';
    first.refuse = c.first_refuses;
    CSCSIobject* transport = CSCSIobject::InitializeDevice(&wanted);
    ASSERT_NE(transport, nullptr);
    CIoObject::set_current(transport);
    EXPECT_STREQ(gCurrentDevicePath, c.path);
    const bool on_first = std::string(c.path) == "Scanner1";
    // Only the selected unit keeps a connection open.
    EXPECT_EQ(first.open, on_first ? 1 : 0);
    EXPECT_EQ(second.open, on_first ? 0 : 1);
    EXPECT_TRUE(transport->TestUnitReady(0));

    // The initialisation freed the cache: the next list probes again.
    first.refuse = false;
    first.model.clear_log();
    ASSERT_TRUE(CSCSIobject::GetDeviceList(&records, &count));
    std::free(records);
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(requests_of(first).empty());

    // Release clears the current transport, closes the connection and leaves the selected entry
    // without a handle.
    transport->ReleaseDevice();
    EXPECT_EQ(CIoObject::current(), nullptr);
    EXPECT_EQ(first.open + second.open, 0);
    EXPECT_EQ(CSCSIobject::selected_entry()->Scsi.hDevice, nullptr);
    // The units are destroyed per case, so the next case plugs fresh units at the same nodes.
    units_.clear();
  }
}

}  // namespace
