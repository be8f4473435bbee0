/*
 * Tests the device table, the merging of found devices with it, the parsing of selection strings,
 * and the factory that picks a scanner class. merge_device_list allocates an array and returns it
 * with a count, and the caller frees it. make_scanner_for also sets the globals gMinResolution and
 * gLampWarmUpSeconds, so the test resets them before each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/families.h"
#include "cmddriver/selection.h"
#include "cmddriver/variants.h"
#include "mk900/device_table.h"

namespace {

using cmddriver::merge_device_list;

// Builds a found USB record whose name uses the lowercase "usb:0x%04x:0x%04x:<serial>" form;
// snprintf cuts both strings to their fields.
DevInfoEx usb_record(WORD vid, WORD pid, const char* serial) {
  DevInfoEx rec{};
  rec.Info.LinkType = LINK_USB;
  rec.Info.Link.Usb = {vid, pid};
  std::snprintf(rec.Info.szDeviceName, sizeof(rec.Info.szDeviceName), "usb:0x%04x:0x%04x:%s", vid, pid, serial);
  std::snprintf(rec.Info.szSerialNumber, sizeof(rec.Info.szSerialNumber), "%s", serial);
  return rec;
}

// Holds a merge's output and releases the array with std::free.
struct List {
  DevInfoEx* records = nullptr;
  DWORD count = 0;
  ~List() { std::free(records); }
};

// Families 1 to 5 hold 39 + 12 + 4 + 3 + 13 = 71 rows, 9 of them with flag 4. The entry at index
// kDeviceTableRows is an end marker with flag 0, one past the counted rows.
TEST(DeviceTable, TableCoversEveryFamilyAndSelector) {
  int per_family[6] = {};
  int flag4 = 0;
  for (size_t i = 0; i < mk900::kDeviceTableRows; ++i) {
    ++per_family[mk900::kDeviceTable[i].family];
    flag4 += mk900::kDeviceTable[i].flag == 4;
  }
  EXPECT_EQ(per_family[1], 39);
  EXPECT_EQ(per_family[2], 12);
  EXPECT_EQ(per_family[3], 4);
  EXPECT_EQ(per_family[4], 3);
  EXPECT_EQ(per_family[5], 13);
  EXPECT_EQ(flag4, 9);
  const auto& first = mk900::kDeviceTable[0];
  EXPECT_EQ(std::string(first.vendor) + first.model, "TarvoPagemoor900");
  EXPECT_EQ(mk900::kDeviceTable[mk900::kDeviceTableRows].flag, 0u);
}

// With nothing found, kListTableRows gives one placeholder per row, named without a serial and
// with ASICtype 1 in the first row. USBSCSI rows keep their model at kUsbScsiModelOffset in
// Link.Text.
TEST(DeviceTable, EveryRowGetsAPlaceholderWithFlagOne) {
  List list;
  ASSERT_TRUE(merge_device_list(nullptr, 0, cmddriver::kListTableRows, &list.records, &list.count));
  ASSERT_EQ(list.count, mk900::kDeviceTableRows);
  EXPECT_STREQ(list.records[0].Info.szDeviceName, "usb:0xf4a1:0xf900");
  EXPECT_EQ(list.records[0].ASICtype, 1u);
  const DevInfoEx& last = list.records[mk900::kDeviceTableRows - 1];
  EXPECT_STREQ(last.Info.szDeviceName, "usbscsi:0x1e5a:0x2700:CORVANE:RS-270");
  EXPECT_EQ(last.Info.LinkType, LINK_USBSCSI);
  EXPECT_STREQ(last.Info.Link.Text + kUsbScsiModelOffset, "RS-270");
}

// Of four found records, 0x1234:0x5678 has no row. kListSupported keeps only the F900 unit.
// kListAllFound keeps three, ordered by table row, not input order: ASICtype 1, then 3 (0x2300),
// then 2 (0x2600).
TEST(DeviceTable, MergeFiltersByFlag) {
  const DevInfoEx found[] = {usb_record(0x1E5A, 0x2300, "D1"), usb_record(0xF4A1, 0xF900, "HVN90001234"),
                             usb_record(0x1234, 0x5678, "X"), usb_record(0x1E5A, 0x2600, "P1")};
  {
    List list;  // dwFlag 0: only the supported device
    ASSERT_TRUE(merge_device_list(found, 4, cmddriver::kListSupported, &list.records, &list.count));
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.records[0].Info.szSerialNumber, "HVN90001234");
  }
  {
    List list;  // every found device of the table, in table order, with its family
    ASSERT_TRUE(merge_device_list(found, 4, cmddriver::kListAllFound, &list.records, &list.count));
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.records[0].ASICtype, 1u);
    EXPECT_EQ(list.records[1].ASICtype, 3u);
    EXPECT_EQ(list.records[2].ASICtype, 2u);
  }
  {
    List list;  // found devices replace their rows' placeholders
    ASSERT_TRUE(merge_device_list(found, 4, cmddriver::kListTableRows, &list.records, &list.count));
    EXPECT_EQ(list.count, mk900::kDeviceTableRows);
    EXPECT_STREQ(list.records[0].Info.szDeviceName, "usb:0xf4a1:0xf900:HVN90001234");
  }
  {
    // One twin takes the row's placeholder and the other is added, so the count is one more than
    // the rows.
    List list;  // two units of one row: the array holds every record written
    const DevInfoEx twins[] = {usb_record(0xF4A1, 0xF900, "A"), usb_record(0xF4A1, 0xF900, "B")};
    ASSERT_TRUE(merge_device_list(twins, 2, cmddriver::kListTableRows, &list.records, &list.count));
    EXPECT_EQ(list.count, mk900::kDeviceTableRows + 1);
  }
}

// The prefix is matched without regard to case, and spaces after "0x" are skipped. The scsi form
// gives model and serial but no ids, and usbscsi gives ids and model. An unknown prefix such as
// "serial" gives link 0.
TEST(DeviceTable, SelectionForms) {
  struct Case {
    const char* text;
    DWORD link;
    WORD vid, pid;
    const char* model;
    const char* serial;
  } cases[] = {
      {"usb:0xf4a1:0xf900:HVN90001234", LINK_USB, 0xF4A1, 0xF900, "", "HVN90001234"},
      {"USB:0xF4A1:0xF900", LINK_USB, 0xF4A1, 0xF900, "", ""},
      {"usb:0x 12:0x 34:S", LINK_USB, 0x12, 0x34, "", "S"},
      {"scsi:CORVANE:PS-260:77", LINK_SCSI, 0, 0, "PS-260", "77"},
      {"usbscsi:0x1e5a:0x2700:CORVANE:RS-270", LINK_USBSCSI, 0x1E5A, 0x2700, "RS-270", ""},
      {"tcpip", LINK_TCPIP, 0, 0, "", ""},
      {"dualusb:0x1:0x2:0x1:0x2", LINK_DUALUSB, 0, 0, "", ""},
      {"virtual", LINK_VIRTUAL, 0, 0, "", ""},
      {"serial:0x1:0x2", 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    const cmddriver::Selection sel = cmddriver::parse_selection(c.text);
    EXPECT_EQ(sel.link, c.link) << c.text;
    EXPECT_EQ(sel.vendor_id, c.vid) << c.text;
    EXPECT_EQ(sel.product_id, c.pid) << c.text;
    EXPECT_EQ(sel.model, c.model) << c.text;
    EXPECT_EQ(sel.serial, c.serial) << c.text;
  }
}

// Family 1 picks its class from vendor, product and model, and other families from the family
// alone. Family 0 gives a plain CScanner with both globals left at 0.
TEST(ScannerFactory, ClassAndFamilyValuesByDevice) {
  struct Case {
    DWORD family;
    WORD vid, pid;
    const char* model;
    DWORD min_res, warm_up;
    bool (*is)(CScanner*);
  } cases[] = {
      {1, 0xF4A1, 0xF900, "Pagemoor900", 75, 8, [](CScanner* s) { return typeid(*s) == typeid(CR2); }},
      {1, 0x1E5A, 0x2B20, "", 75, 8, [](CScanner* s) { return typeid(*s) == typeid(CBrantel); }},
      {1, 0x1E5A, 0x2B23, "corvane r20c", 75, 8, [](CScanner* s) { return typeid(*s) == typeid(CBrantel); }},
      {1, 0x3C41, 0x0510, "DS510", 75, 8, [](CScanner* s) { return typeid(*s) == typeid(CKelsor); }},
      {2, 0x1E5A, 0x2200, "", 50, 1, [](CScanner* s) { return typeid(*s) == typeid(CPRNUScanner); }},
      {3, 0x1E5A, 0x2300, "", 75, 1, [](CScanner* s) { return typeid(*s) == typeid(CDovrin); }},
      {4, 0x1E5A, 0x2400, "", 50, 1, [](CScanner* s) { return typeid(*s) == typeid(CPyxar); }},
      {5, 0x1E5A, 0x2D00, "", 75, 8, [](CScanner* s) { return typeid(*s) == typeid(CD2); }},
      {0, 0, 0, "", 0, 0, [](CScanner* s) { return typeid(*s) == typeid(CScanner); }},
  };
  for (const Case& c : cases) {
    DevInfoEx device = usb_record(c.vid, c.pid, "");
    std::snprintf(device.Info.szModelName, sizeof(device.Info.szModelName), "%s", c.model);
    device.ASICtype = c.family;
    gMinResolution = 0;
    gLampWarmUpSeconds = 0;
    auto scanner = cmddriver::make_scanner_for(device);
    EXPECT_TRUE(c.is(scanner.get())) << c.family << " " << c.model;
    EXPECT_EQ(gMinResolution, c.min_res) << c.family;
    EXPECT_EQ(gLampWarmUpSeconds, c.warm_up) << c.family;
  }
}

}  // namespace
