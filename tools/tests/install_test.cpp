// mk900-install run as a program against the test's registry.

#include <gtest/gtest.h>

#include "mk900/device_ids.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/still_image.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

namespace {

int run_install(const std::vector<std::string>& args) {
  return platform::testing::run_program("mk900-install", args).exit_code;
}

class InstallTool : public platform::testing::RootTest {};

TEST_F(InstallTool, WritesTheInstanceOnceAndRemovesIt) {
  const std::string path = mk900::interface_path(mk900::kSerialUnit1);
  ASSERT_EQ(run_install({}), 0);
  ASSERT_EQ(run_install({"--serial", std::string(mk900::kSerialUnit1)}), 0) << "installing again changes nothing";
  ASSERT_EQ(run_install({"--serial", std::string(mk900::kSerialUnit2)}), 0);

  platform::RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\0000"), ERROR_SUCCESS);
  struct {
    const char* name;
    std::string_view value;
  } expected[] = {{"SymbolicName", path},
                  {"FriendlyName", mk900::kFriendlyName},
                  {"HAL_MODEL", mk900::kHalModel},
                  {"Vendor", mk900::kBrandVendor}};
  for (const auto& e : expected) {
    std::string value;
    EXPECT_EQ(key.get_string(e.name, value), ERROR_SUCCESS) << e.name;
    EXPECT_EQ(value, e.value) << e.name;
  }
  EXPECT_EQ(platform::find_still_image_instance(mk900::interface_path(mk900::kSerialUnit2)), "0001");
  EXPECT_EQ(platform::installed_usb_device_ids(),
            (std::vector<platform::UsbDeviceIds>{{mk900::kVendorId, mk900::kProductId}}))
      << "real hardware is listed by the installed ids";

  // The listing names the installed instance as the device's driver key.
  std::unique_ptr<platform::emulator::Registration> device;
  ASSERT_EQ(platform::emulator::Registration::create(path, device), ERROR_SUCCESS);
  ASSERT_EQ(device->publish(true), ERROR_SUCCESS);
  auto devices = platform::enumerate_still_image_interfaces();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].driver_key, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000");

  ASSERT_EQ(run_install({"--remove"}), 0);
  EXPECT_EQ(platform::find_still_image_instance(path), "");
  EXPECT_EQ(run_install({"--remove"}), 0) << "removing what is not there is no failure";
  EXPECT_EQ(platform::enumerate_still_image_interfaces()[0].driver_key, "");
}

TEST_F(InstallTool, WarnsWhenTheDeviceIsNotAttached) {
  const auto help = platform::testing::run_program("mk900-install", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("usage"), std::string::npos);

  const std::string serial(mk900::kSerialUnit2);
  const auto absent = platform::testing::run_program("mk900-install", {"--serial", serial});
  EXPECT_EQ(absent.exit_code, 0) << "installed for a device plugged in later";
  EXPECT_NE(absent.errors.find("no such device is attached"), std::string::npos) << absent.errors;
  EXPECT_NE(platform::find_still_image_instance(mk900::interface_path(serial)), "");

  std::unique_ptr<platform::emulator::Registration> device;
  ASSERT_EQ(platform::emulator::Registration::create(mk900::interface_path(serial), device), ERROR_SUCCESS);
  ASSERT_EQ(device->publish(true), ERROR_SUCCESS);
  const auto present = platform::testing::run_program("mk900-install", {"--serial", serial});
  EXPECT_EQ(present.exit_code, 0);
  EXPECT_EQ(present.errors, "");
}

TEST_F(InstallTool, RefusesOtherDevices) {
  EXPECT_NE(run_install({"--path", "\\\\?\\usb#vid_1234&pid_5678#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"}), 0);
  EXPECT_NE(run_install({"--path", "C:\\evil"}), 0);
  EXPECT_NE(run_install({"--serial", "a/b"}), 0);
  EXPECT_NE(run_install({"--bogus"}), 0);
  EXPECT_EQ(platform::find_still_image_instance(mk900::interface_path(mk900::kSerialUnit1)), "");
}

}  // namespace
