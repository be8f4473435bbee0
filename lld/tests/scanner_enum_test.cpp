// Scanner enumeration over the still-image layer and the device-present test
// over named events shared by the processes of the root.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lld/scanner_enum.h"
#include "mk900/device_ids.h"
#include "platform/device/device_connection.h"
#include "platform/device/still_image.h"
#include "platform/event.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {

using platform::testing::RootTest;

constexpr char kSuffix[] = "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// Registers an in-process still-image device at `path`. Callers keep the returned object in a
// local so the device shows in enumeration while the test runs.
std::unique_ptr<platform::InProcessDevice> Present(const std::string& path) {
  return std::make_unique<platform::InProcessDevice>(path, [] { return nullptr; });
}

std::u16string Wide(const std::string& text) { return platform::to_utf16(text); }

// The cases show how the name is built. The device part is upper-cased and each '&' becomes '_',
// with "Global\\QRM_" in front and "_ON" after. For example, "vid_1234&pid_5678#5&1a2b&0&2"
// becomes "QRM_VID_1234_PID_5678#5_1A2B_0_2_ON". A path lacking the class suffix, or lacking the
// vid part, yields an empty name.
TEST(DevicePresentEventName, IsBuiltFromTheUpperCasedDevicePart) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {std::string("\\\\?\\usb#vid_1234&pid_5678#5&1a2b&0&2") + kSuffix, "Global\\QRM_VID_1234_PID_5678#5_1A2B_0_2_ON"},
      {std::string("\\\\?\\USB#VID_1234&PID_5678#ABC") + kSuffix, "Global\\QRM_VID_1234_PID_5678#ABC_ON"},
      {"\\\\?\\usb#vid_1234&pid_5678#abc", ""},
      {std::string("\\\\?\\usb#pid_5678#abc") + kSuffix, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::to_utf8(DevicePresentEventName(Wide(c.path))), c.name) << c.path;
  }
}

class DeviceOn : public RootTest {};

// The device counts as on only while the named event both exists and is set.
TEST_F(DeviceOn, AnswersTrueOnlyWhileTheEventExistsAndIsSet) {
  const std::u16string path = Wide(mk900::interface_path(mk900::kSerialUnit1));
  const std::string name = platform::to_utf8(DevicePresentEventName(path));
  EXPECT_FALSE(IsDeviceOn(path));  // no process holds the event

  // Created under the same name IsDeviceOn derives from `path`, but not yet set, so the next check
  // still answers false.
  platform::Event event = platform::Event::create(name, true, false);
  ASSERT_TRUE(event.valid());
  EXPECT_FALSE(IsDeviceOn(path));  // reset
  ASSERT_TRUE(event.set());
  EXPECT_TRUE(IsDeviceOn(path));
  // This spelling's device part, once upper-cased, gives the same event name as `path`, so it
  // finds the event set above.
  EXPECT_TRUE(IsDeviceOn(Wide(platform::to_utf8(path).substr(0, 4) + "USB#VID_F4A1&PID_F900#HVN90001234" + kSuffix)));
  EXPECT_FALSE(IsDeviceOn(path.substr(0, path.find(u"#{"))));  // no class suffix

  // Replacing the object drops the test's only handle. Once no process holds the event, it no
  // longer exists.
  event = platform::Event();
  EXPECT_FALSE(IsDeviceOn(path));  // the event went with its last handle
}

class ScannerEnum : public RootTest {};

// Ids are matched as lower-case, four-digit hex: 0x00EF must appear as "pid_00ef", and an
// upper-case "VID_" path does not match. 0xFFFF as the product id accepts any product, but as the
// vendor id it matches nothing.
TEST_F(ScannerEnum, MatchesLowerCaseIdsWithTheWildcardRules) {
  const std::string vendor = "\\\\?\\usb#vid_1234&pid_5678#abc";
  const struct {
    DWORD vendor_id;
    DWORD product_id;
    std::string path;
    bool match;
  } cases[] = {
      {0x1234, 0x5678, vendor + kSuffix, true},
      {0x1234, 0x5679, vendor + kSuffix, false},
      {0x1234, 0xFFFF, vendor + kSuffix, true},
      {0xFFFF, 0x5678, vendor + kSuffix, false},
      {0xFFFF, 0xFFFF, vendor + kSuffix, false},
      {0x1234, 0x5678, std::string("\\\\?\\usb#VID_1234&PID_5678#abc") + kSuffix, false},
      {0xABCD, 0x00EF, std::string("\\\\?\\usb#vid_abcd&pid_00ef#abc") + kSuffix, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CScannerEnum(c.vendor_id, c.product_id).IsSupportedDevice(Wide(c.path)), c.match) << c.path;
  }
}

// Three devices are present, one with foreign ids. The expected list is taken from the still-image
// enumeration itself, minus the foreign one, so ListSupportedDevices must keep the system's order.
TEST_F(ScannerEnum, ListsTheMatchingDevicesInTheSystemsOrder) {
  const auto unit1 = Present(mk900::interface_path(mk900::kSerialUnit1));
  const auto other = Present(std::string("\\\\?\\usb#vid_1234&pid_5678#abc") + kSuffix);
  const auto unit2 = Present(mk900::interface_path(mk900::kSerialUnit2));

  std::vector<std::u16string> expected;
  for (const auto& device : platform::enumerate_still_image_interfaces()) {
    if (device.path != other->interface_path()) expected.push_back(Wide(device.path));
  }
  ASSERT_EQ(expected.size(), 2u);
  std::vector<std::u16string> paths;
  EXPECT_TRUE(ListSupportedDevices(paths));
  EXPECT_EQ(paths, expected);

  // No present device has vendor 0x4321. FindScanners then reports failure and leaves the device
  // list empty.
  CScannerEnum nothing(0x4321, CScannerEnum::kAnyId);
  EXPECT_FALSE(nothing.FindScanners());
  EXPECT_TRUE(nothing.GetDevices().empty());
}

}  // namespace
