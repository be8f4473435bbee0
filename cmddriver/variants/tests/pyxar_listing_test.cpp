// The family-4 units in the driver's device list and their selection: the
// probe's names, scanner type and serial, a probe that ends in CHECK
// CONDITION, the cache of a first listing, and two units of one model told
// apart by their serials.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/variants.h"
#include "devsim/mk900_fault.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

class PyxarListing : public PyxarTest {
 protected:
  devsim::Mk900& plug(const std::string& serial) {
    auto options = devsim::mk900_unit_options("x40");
    EXPECT_TRUE(options);
    options->serial = serial;
    options->warm_up = std::chrono::milliseconds(0);
    units_.push_back(std::make_unique<Unit>(std::move(*options)));
    return units_.back()->model;
  }
  // The merged list with `flag`, as the factory sees it.
  static std::vector<DevInfoEx> listed(DWORD flag) {
    DevInfoEx* records = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(CIoObject::GetDeviceList(&records, &count, flag));
    std::vector<DevInfoEx> out(records, records + count);
    std::free(records);
    return out;
  }
  static std::vector<DevInfoEx> family4(DWORD flag) {
    std::vector<DevInfoEx> out;
    for (const DevInfoEx& r : listed(flag)) {
      if (r.Info.LinkType == LINK_USB && r.Info.Link.Usb.wVendorID == kX40Vendor &&
          r.Info.Link.Usb.wProductID == kX40Product && r.Info.szSerialNumber[0] != '\0') {
        out.push_back(r);
      }
    }
    return out;
  }
  // The driver's path of a unit: its interface path without the "\\?\" prefix.
  static std::string device_path(const devsim::Mk900& unit) { return unit.interface_path().substr(4); }
  static size_t inquiries(const devsim::Mk900& unit) {
    const auto log = unit.command_log();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const auto& r) { return r.opcode() == 0x12; }));
  }

  std::vector<std::unique_ptr<Unit>> units_;
};

TEST_F(PyxarListing, UnitsAreListedWithTheirProbedNamesOnce) {
  devsim::Mk900& unit = plug("X40A");
  for (const DWORD flag : {kListAllFound, kListTableRows}) {
    SCOPED_TRACE(flag);
    const auto found = family4(flag);
    ASSERT_EQ(found.size(), 1u);
    const DevInfo& info = found[0].Info;
    EXPECT_STREQ(info.szVendorName, "Corvane");
    EXPECT_STREQ(info.szModelName, "Corvane X40");
    EXPECT_STREQ(info.szSerialNumber, "X40A");
    EXPECT_EQ(info.ScannerType, 0xE0);
    const std::string name = info.szDeviceName;
    EXPECT_EQ(name.substr(name.size() - 5), ":X40A");
    EXPECT_EQ(found[0].ASICtype, 4u);
  }
  EXPECT_TRUE(family4(kListSupported).empty());
  // The probe ran once: the later listings came from the family's cache.
  EXPECT_EQ(inquiries(unit), 1u);
  const auto log = unit.command_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1].cdb, (std::array<BYTE, 10>{0x12, 0, 0, 0, 96, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[2].cdb, (std::array<BYTE, 10>{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}));
}

TEST_F(PyxarListing, UnitWhoseProbeEndsInCheckConditionIsListedWithoutSerial) {
  devsim::Mk900& unit = plug("X40B");
  std::string error;
  unit.add_fault(*devsim::parse_fault("sense 2 04 01 at 12", error));
  DevInfoEx* records = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSB_Pyxar::GetDeviceList(&records, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(records[0].Info.szSerialNumber, "");
  EXPECT_EQ(std::string(records[0].Info.szDeviceName).find("X40B"), std::string::npos);
  EXPECT_STREQ(records[0].Info.szModelName, "Corvane X40");  // the device table's name
  std::free(records);
  const auto log = unit.command_log();
  ASSERT_EQ(log.size(), 3u);  // TEST UNIT READY, INQUIRY, REQUEST SENSE of 22 bytes
  EXPECT_EQ(log[2].cdb[0], 0x03);
  EXPECT_EQ(log[2].cdb[4], 22);
}

TEST_F(PyxarListing, SelectionBySerialReachesThatUnit) {
  devsim::Mk900& first = plug("X40C");
  devsim::Mk900& second = plug("X40D");
  ASSERT_TRUE(SelectDevice("usb:0x1e5a:0x2400:X40D"));
  ASSERT_TRUE(InitializeDriver()) << gErrorCode;
  EXPECT_EQ(std::string(gCurrentDevicePath), device_path(second));
  const CScanner& scanner = ScannerPeer::scanner();
  EXPECT_EQ(typeid(scanner), typeid(CPyxar));
  first.clear_log();
  second.clear_log();
  NvmData nvm{};
  ASSERT_TRUE(ReadNVMData(&nvm)) << gErrorCode;
  EXPECT_TRUE(first.command_log().empty());
  const auto log = second.command_log();
  EXPECT_TRUE(
      std::any_of(log.begin(), log.end(), [](const auto& r) { return r.opcode() == 0x28 && r.data_type() == 0x69; }));
  EXPECT_EQ(std::string(nvm.SN, 4), "X40D");

  // Without a serial the selection takes the first unit.
  TerminateDriver();
  reset_driver_state();
  ASSERT_TRUE(SelectDevice("usb:0x1e5a:0x2400"));
  ASSERT_TRUE(InitializeDriver()) << gErrorCode;
  EXPECT_EQ(std::string(gCurrentDevicePath), device_path(first));
}

}  // namespace
}  // namespace cmddriver::testing
