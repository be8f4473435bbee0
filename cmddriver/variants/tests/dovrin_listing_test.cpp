// Family-3 units listed, selected and started through the C API: the names
// the probe synthesises, the serial from the NVRAM stream, two units of one
// model told apart by their serials, the family's cache, and a unit whose
// access control another process holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/device_list.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scanner_peer.h"
#include "cmddriver/variants.h"
#include "cmddriver/variants/family_usb_devices.h"
#include "dovrin_fixture.h"

namespace cmddriver::testing {
namespace {

// The family-3 entries of the C API's list with `flag`.
std::vector<DevInfo> family3(DWORD flag) {
  DevInfo* list = nullptr;
  DWORD count = 0;
  EXPECT_TRUE(GetDeviceList(&list, &count, flag));
  std::vector<DevInfo> found;
  for (DWORD i = 0; i < count; ++i) {
    if (list[i].LinkType == LINK_USB && list[i].Link.Usb.wVendorID == 0x1E5A && list[i].Link.Usb.wProductID == 0x2300 &&
        list[i].szSerialNumber[0] != '\0') {
      found.push_back(list[i]);
    }
  }
  DestroyDeviceList(list);
  return found;
}

TEST_F(DovrinTest, ListsUnitsWithTheirSynthesisedNamesAndSerials) {
  devsim::FramedUnit& first = plug("V30A");
  devsim::FramedUnit& second = plug("V30B");
  devsim::FramedUnit& bare = plug("V30C");
  bare.remove_nvram(0x10001);
  bare.set_device_info_text(1, "        ");  // an all-blank vendor
  const std::vector<DevInfo> listed = family3(0xFFFFFFFF);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_STREQ(listed[0].szDeviceName, "usb:0x1e5a:0x2300:V30A");
  EXPECT_STREQ(listed[0].szVendorName, "CORVEX");
  EXPECT_STREQ(listed[0].szModelName, "Corvane V30");
  EXPECT_STREQ(listed[0].szSerialNumber, "V30A");
  EXPECT_EQ(listed[0].ScannerType, 0xE4);
  EXPECT_STREQ(listed[1].szDeviceName, "usb:0x1e5a:0x2300:V30B");

  // The unit without a serial is listed under its bare name, and its blank
  // vendor as empty.
  DevInfoEx* merged = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CIoObject::GetDeviceList(&merged, &count, 1));
  bool bare_seen = false;
  for (DWORD i = 0; i < count; ++i) {
    const DevInfo& d = merged[i].Info;
    if (d.Link.Usb.wVendorID != 0x1E5A || d.Link.Usb.wProductID != 0x2300) continue;
    EXPECT_EQ(merged[i].ASICtype, 3u);
    if (d.szSerialNumber[0] == '\0') {
      bare_seen = true;
      EXPECT_STREQ(d.szDeviceName, "usb:0x1e5a:0x2300");
      EXPECT_STREQ(d.szVendorName, "");
    }
  }
  std::free(merged);
  EXPECT_TRUE(bare_seen);

  // A second listing answers from the cache.
  for (devsim::FramedUnit* u : {&first, &second, &bare}) u->clear_log();
  EXPECT_EQ(family3(1).size(), 2u);
  for (devsim::FramedUnit* u : {&first, &second, &bare}) EXPECT_TRUE(u->command_log().empty());
}

TEST_F(DovrinTest, ASelectionBySerialReachesThatUnitOnly) {
  devsim::FramedUnit& first = plug("V30A");
  devsim::FramedUnit& second = plug("V30B");
  family3(1);
  first.clear_log();
  second.clear_log();
  ASSERT_TRUE(SelectDevice("usb:0x1e5a:0x2300:V30B"));
  ASSERT_TRUE(InitializeDriver()) << gErrorCode;
  const CScanner& scanner = ScannerPeer::scanner();
  const CIoObject& io = *CIoObject::current();
  EXPECT_EQ(typeid(scanner), typeid(CDovrin));
  EXPECT_EQ(typeid(io), typeid(CUSB_Dovrin));
  EXPECT_TRUE(first.command_log().empty());
  std::vector<std::pair<uint16_t, uint16_t>> seen;
  for (const auto& t : second.command_log()) seen.emplace_back(t.function, t.parameter);
  const std::vector<std::pair<uint16_t, uint16_t>> inquiry = {{0x1001, 1}, {0x1001, 0}, {0x1002, 1}, {0x1002, 0}};
  EXPECT_NE(std::search(seen.begin(), seen.end(), inquiry.begin(), inquiry.end()), seen.end());

  // The synthesised INQUIRY in the ability records.
  ScannerAbilityEx ability{};
  ASSERT_TRUE(GetScannerAbilityEx(&ability));
  EXPECT_EQ(std::string(ability.VendorName), "CORVEX");
  EXPECT_EQ(std::string(ability.ModelName), "Corvane V30");
}

TEST_F(DovrinTest, ASelectionWithoutASerialTakesTheFirstUnit) {
  plug("V30A");
  plug("V30B");
  ASSERT_NE(select("V30B"), nullptr);
  EXPECT_STREQ(CUSB_Dovrin::devices().selected()->devInfo.szSerialNumber, "V30B");
  ASSERT_NE(select(), nullptr);
  EXPECT_STREQ(CUSB_Dovrin::devices().selected()->devInfo.szSerialNumber, "V30A");
  EXPECT_STREQ(gCurrentDevicePath, plugs_[0]->unit.interface_path().substr(4).c_str());
}

TEST_F(DovrinTest, AUnitHeldByAnotherProcessesJobIsLeftOutOfTheList) {
  devsim::FramedUnit& unit = plug("V30A");
  // The probe's access control carries the device's own name: the one a
  // scan job of another process holds.
  const std::string mutex_name = unit.interface_path().substr(4);
  const JobLockHolder holder(mutex_name);
  ASSERT_TRUE(holder.holding());
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSB_Dovrin::GetDeviceList(&list, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_EQ(count_in(log_text(), "CheckPerDevice (0x1e5a - 0x2300)"), 1u);
  EXPECT_TRUE(unit.command_log().empty());
  std::free(list);
}

}  // namespace
}  // namespace cmddriver::testing
