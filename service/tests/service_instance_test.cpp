/*
 * Table tests for deriving a service instance from the program's path, for scanning the command
 * line and for turning an HRESULT into an exit status. The path cases give the expected digit,
 * instance, service name and HAL name, or no result at all. From them the test also derives the
 * expected device key, the module path and the class id in the kInstanceTable row chosen by the
 * digit. The command-line cases show which switch wins when several appear.
 */
#include "service/service_instance.h"

#include <gtest/gtest.h>

#include "platform/wide_string.h"
#include "service/command_line.h"

namespace mk900service {
namespace {

struct PathCase {
  std::u16string_view path;
  int digit;  // -1: the program exits -1
  // These fields stay empty in the failing cases, which check nothing but the missing result.
  std::u16string_view instance = {};
  std::u16string_view service_name = {};
  std::u16string_view hal_name = {};
};

TEST(ServiceInstance, DerivedFromTheProgramPath) {
  const std::u16string prefix(kDeviceKeyPrefix);
  // By the cases: "MK900HS_00031_2" still gives instance "0003"; "_03_" gives an empty instance
  // but keeps digit 7; a name without ".exe" gives the service name "MK900HS" and an empty HAL
  // name; a non-digit or missing digit fails.
  const PathCase cases[] = {
      {u"C:\\Windows\\MK900HS_0003_7.exe", 7, u"0003", u"MK900HS_0003_7", u"MK900HS_0003_7"},
      {u"C:\\Windows\\MK900HS_00031_2.exe", 2, u"0003", u"MK900HS_00031_2", u"MK900HS_00031_2"},
      {u"C:\\Windows\\MK900HS_0003_7abc.exe", 7, u"0003", u"MK900HS_0003_7abc", u"MK900HS_0003_7abc"},
      {u"C:\\Windows\\MK900HS_03_7.exe", 7, u"", u"MK900HS_03_7", u"MK900HS_03_7"},
      {u"C:\\drv_0007_4\\MK900HS.exe", 4, u"0007", u"MK900HS", u"MK900HS"},
      {u"C:\\Windows\\MK900HS_0003_7", 7, u"0003", u"MK900HS", u""},
      {u"/root/Windows/MK900HS_0000_0.exe", 0, u"0000", u"MK900HS_0000_0", u"MK900HS_0000_0"},
      {u"/root/Windows/MK900HS_0012_9.exe", 9, u"0012", u"MK900HS_0012_9", u"MK900HS_0012_9"},
      {u"/root/Windows/MK900HS_0000_0", 0, u"0000", u"MK900HS", u""},
      // Without a separator the file name is not looked at.
      {u"MK900HS_0001_1.exe", 1, u"0001", u"MK900HS", u""},
      {u"C:\\Windows\\MK900HS_0003_X.exe", -1},
      {u"C:\\Windows\\MK900HS.exe", -1},
      {u"C:\\Windows\\MK900HS_0003.exe", -1},
      {u"/root/Windows/MK900HS_0003_", -1},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    const auto derived = derive_service_instance(c.path);
    // A negative digit marks a path that must give no result.
    if (c.digit < 0) {
      EXPECT_FALSE(derived);
      continue;
    }
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->digit, c.digit);
    EXPECT_EQ(derived->instance, c.instance);
    EXPECT_EQ(derived->service_name, c.service_name);
    EXPECT_EQ(derived->hal_name, c.hal_name);
    // The device key and the module path come with a whole instance only.
    EXPECT_EQ(derived->device_key, c.instance.empty() ? u"" : prefix + std::u16string(c.instance));
    EXPECT_EQ(derived->module, c.instance.empty() ? u"" : std::u16string(c.path));
    EXPECT_EQ(derived->clsid, platform::parse_guid(platform::to_utf8(kInstanceTable[c.digit].clsid)));
  }
  // Pins one row's appid, so a changed table fails here as well as in the module test.
  EXPECT_EQ(kInstanceTable[7].appid, u"{01D43482-EF36-432c-A3E4-B8380CD49258}");
}

TEST(ServiceInstance, LongFileNameGivesAServiceNameOf255Characters) {
  // The name is 14 + 300 = 314 characters; the HAL name keeps all of them, while the service name
  // is cut to kMaxServiceName.
  const std::u16string name = u"MK900HS_0001_3" + std::u16string(300, u'x');
  const auto derived = derive_service_instance(u"/w/" + name + u".exe");
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->hal_name, name);
  EXPECT_EQ(derived->service_name, name.substr(0, kMaxServiceName));
}

TEST(CommandLine, FirstRegistrationSwitchWinsOverService) {
  // Matching ignores case and needs '-' or '/' before the word: "/RegServerX" and a bare
  // "RegServer" start normally, while "--RegServer" and "x/RegServer" still register. The first
  // registration switch decides, so "-UnregServer -RegServer" unregisters.
  const std::pair<std::u16string_view, CommandAction> cases[] = {
      {u"-regserver", CommandAction::kRegServer},
      {u"/RegServer", CommandAction::kRegServer},
      {u"/REGSERVER", CommandAction::kRegServer},
      {u"/RegServerX", CommandAction::kStart},
      {u"/Service /RegServer", CommandAction::kRegServer},
      {u"-Service", CommandAction::kService},
      {u"-service\t-x", CommandAction::kService},
      {u"-UnregServer -RegServer", CommandAction::kUnregServer},
      {u"/unregserverperuser", CommandAction::kUnregServerPerUser},
      {u"-RegServerPerUser -Service", CommandAction::kRegServerPerUser},
      {u"RegServer Service", CommandAction::kStart},
      {u"--RegServer", CommandAction::kRegServer},
      {u"x/RegServer", CommandAction::kRegServer},
      {u"", CommandAction::kStart},
  };
  for (const auto& [line, action] : cases) {
    EXPECT_EQ(scan_command_line(line), action) << std::string(line.begin(), line.end());
  }
}

TEST(CommandLine, ExitStatusKeepsTheLowBitsAndNeverTurnsAFailureIntoSuccess) {
  EXPECT_EQ(exit_status(S_OK), 0);
  // -1 keeps its low 8 bits, 255; E_FAIL (0x80004005) gives 5 and
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) gives 2.
  EXPECT_EQ(exit_status(-1), 255);
  EXPECT_EQ(exit_status(E_FAIL), 5);
  EXPECT_EQ(exit_status(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 2);
  // The low bits here are 0, which would read as success, so the status becomes 1.
  EXPECT_EQ(exit_status(static_cast<HRESULT>(0x80040200)), 1);
}

}  // namespace
}  // namespace mk900service
