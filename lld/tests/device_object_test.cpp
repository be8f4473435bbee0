// The device object over the fake command driver: its state machine, the
// named semaphore's name and use, the device event, and the background data.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "binding_fixture.h"
#include "lld/control_codes.h"
#include "lld/device_key.h"
#include "lld/lld_error.h"
#include "lld/scanner_lld.h"
#include "lld/xml_resources.h"
#include "platform/device/still_image_registry.h"
#include "platform/semaphore.h"
#include "platform/system_root.h"
#include "settings_fixture.h"

namespace {

using namespace lld;

// A device object whose state a test may put where the scan path and the
// calibration would.
class Device : public CScannerLLD {
 public:
  // The mem-initializer names CLogClientSet although Device derives only from CScannerLLD, which
  // the language allows only for a virtual base, so this most-derived class constructs that log
  // base itself.
  explicit Device(std::u16string path) : CLogClientSet(u"QRM 900 LLD"), CScannerLLD(std::move(path)) {}
  // Writes the state field directly, without any transition or semaphore step; the tests first
  // reach states 1 and 2 through a real open and lock, then use this to reach states 3 to 5.
  void ForceState(DWORD state) { m_ulStatus = state; }
  void SetBindingMode(BYTE mode) { m_bBindingMode = mode; }
};

// Builds the lock input as the wait time in the first four bytes, followed by the options in the
// next four when given. For example, a wait of 100 with options 1 passes 8 bytes, and a wait of 0
// alone passes 4.
DWORD LockInput(Device& device, DWORD wait, std::optional<DWORD> options = std::nullopt) {
  BYTE in[8];
  std::memcpy(in, &wait, 4);
  if (options) std::memcpy(in + 4, &*options, 4);
  return device.LockScanner(in, options ? 8 : 4);
}

class DeviceObjectTest : public platform::testing::RootTest {
 protected:
  void SetUp() override { lldtest::InstallDriver("libfake_mk900_complete.so"); }

  // Whether no one holds the scanner's semaphore: it is gone (no process
  // has it open) or its count can be taken.
  bool SemaphoreFree(const Device& device) {
    // Opening by name fails once no process holds the semaphore open, and only the not-found error
    // counts as free; any other failure counts as held.
    platform::Semaphore semaphore = platform::Semaphore::open(platform::to_utf8(device.SemaphoreName()));
    if (!semaphore) return platform::last_error() == ERROR_FILE_NOT_FOUND;
    // A zero-timeout wait takes a free count at once, and the release hands it back, so the check
    // leaves the count as it found it.
    if (semaphore.wait(0) != WAIT_OBJECT_0) return false;
    semaphore.release();
    return true;
  }
  // Reads the fake driver's call log from the root and then deletes the file, so the next call
  // returns only the calls made after this one.
  std::vector<std::string> TakeCalls() {
    const auto file = platform::SystemRoot::root() / fake_driver::kLogFile;
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(file);
    return lines;
  }

  // path_ is declared before present_ and so is initialised first, which MarkPresent needs;
  // resetting present_ later makes the scanner look absent to the object under test.
  std::u16string path_ = platform::to_utf16(mk900::interface_path(mk900::kSerialUnit1));
  platform::Event present_ = lldtest::MarkPresent(path_);
};

// Each table row gives an operation's result and following state for each starting state. For
// example, lock returns 0 in state 1 and moves to 2, cancel always returns 0 and moves 4 to 2, and
// close takes every state from 1 to 5 to 0.
TEST_F(DeviceObjectTest, StateMachine) {
  using Op = std::function<DWORD(Device&)>;
  const struct {
    const char* name;
    Op run;
    DWORD from[6];  // result in states 0..5 (32775 leaves the state)
    DWORD to[6];    // state afterwards
  } ops[] = {
      {"open", [](Device& d) { return d.OpenScanner(); }, {0, 32775, 32775, 32775, 32775, 32775}, {1, 1, 2, 3, 4, 5}},
      {"lock", [](Device& d) { return LockInput(d, 0); }, {32775, 0, 32775, 32775, 32775, 32775}, {0, 2, 2, 3, 4, 5}},
      {"unlock", [](Device& d) { return d.UnlockScanner(); }, {32775, 32775, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1}},
      {"close", [](Device& d) { return d.CloseScanner(); }, {32775, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"cancel", [](Device& d) { return d.CancelOperation(); }, {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 2, 5}},
      {"reset hardware",
       [](Device& d) { return d.ResetHardware(); },
       {32775, 32775, 0, 32775, 32775, 32775},
       {0, 1, 2, 3, 4, 5}},
  };
  // Each operation in each state gets a fresh object, brought there by a real open and lock so
  // that it holds the semaphore as it would, and then forced to the exact state.
  for (const auto& op : ops) {
    for (DWORD state = 0; state <= 5; ++state) {
      Device device(path_);
      if (state >= 1) {
        ASSERT_EQ(device.OpenScanner(), 0u);
      }
      if (state >= 2) {
        ASSERT_EQ(LockInput(device, 0), 0u);
      }
      device.ForceState(state);
      // Clears the log so that the DoCancel check below sees only what the operation under test
      // called.
      TakeCalls();
      EXPECT_EQ(op.run(device), op.from[state]) << op.name << " in state " << state;
      EXPECT_EQ(device.Status(), op.to[state]) << op.name << " in state " << state;
      const std::vector<std::string> calls = TakeCalls();
      const bool cancelled = std::find(calls.begin(), calls.end(), "DoCancel") != calls.end();
      // Only a running scan is cancelled, also by unlock and close.
      EXPECT_EQ(cancelled, state == 4 && std::string(op.name) != "open" && std::string(op.name) != "lock" &&
                               std::string(op.name) != "reset hardware")
          << op.name << " in state " << state;
      // Closes any object the operation left open, so the semaphore check afterwards sees no
      // holder; an empty name means there is no semaphore to check.
      if (device.Status() != 0) device.CloseScanner();
      EXPECT_TRUE(device.SemaphoreName().empty() || SemaphoreFree(device)) << op.name << " in state " << state;
    }
  }
}

TEST_F(DeviceObjectTest, SettingsResetOnlyWhenOpenOrLocked) {
  for (DWORD state = 0; state <= 5; ++state) {
    Device device(path_);
    if (state >= 1) {
      ASSERT_EQ(device.OpenScanner(), 0u);
    }
    device.ForceState(state);
    // Starts the output at a non-null value, so the test can see that a refusal writes null into
    // it.
    BSTR out = reinterpret_cast<BSTR>(0x1);
    const DWORD result = device.ResetCurrentSettings(&out);
    const bool allowed = state == 1 || state == 2;
    EXPECT_EQ(result, allowed ? 0u : LLD_E_WRONG_SEQUENCE) << state;
    // The reset settings are the current ones; a refusal clears the output.
    EXPECT_EQ(out != nullptr, allowed) << state;
    SysFreeString(out);
    if (state) device.CloseScanner();
  }
}

// A second open on a locked object is refused but keeps the lock's semaphore count; only the
// unlock gives it back.
TEST_F(DeviceObjectTest, SecondOpenLeavesTheSemaphoreAlone) {
  Device device(path_);
  ASSERT_EQ(device.OpenScanner(), 0u);
  ASSERT_EQ(LockInput(device, 0), 0u);
  EXPECT_EQ(device.OpenScanner(), LLD_E_WRONG_SEQUENCE);
  EXPECT_TRUE(device.HoldsSemaphore());
  EXPECT_FALSE(SemaphoreFree(device));
  EXPECT_EQ(device.UnlockScanner(), 0u);
  EXPECT_TRUE(SemaphoreFree(device));
  EXPECT_EQ(device.CloseScanner(), 0u);
}

// Expected name and serial per path: the segment 12300 names the semaphore MK900LLD_12300 but
// gives serial 123, abc gives serial ABC even without the trailing suffix, and a path without
// pid_f900 yields only the prefix and an empty serial.
TEST_F(DeviceObjectTest, SemaphoreNameAndSerialFromThePath) {
  const std::u16string suffix = u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const struct {
    std::u16string path;
    std::u16string name;
    std::u16string serial;
  } cases[] = {
      {u"\\\\?\\usb#vid_f4a1&pid_f900#12300" + suffix, u"Global\\MK900LLD_12300", u"123"},
      {path_, u"Global\\MK900LLD_hvn90001234", u"HVN90001234"},
      {u"\\\\?\\usb#vid_f4a1&pid_f900#0" + suffix, u"Global\\MK900LLD_0", u"0"},
      {u"\\\\?\\usb#vid_f4a1&pid_f900#abc", u"Global\\MK900LLD_abc", u"ABC"},
      {u"\\\\?\\usb#vid_f4a1#abc" + suffix, u"Global\\MK900LLD_", u""},
  };
  for (const auto& c : cases) {
    Device device(c.path);
    EXPECT_EQ(device.CreateDeviceSemaphore(kSemaphorePrefix), 0u);
    EXPECT_EQ(device.SemaphoreName(), c.name);
    EXPECT_EQ(device.SerialNumber(), c.serial);
  }
}

// Another process (in a shared root, possibly another member) holding the
// gate of the root's objects past its bound leaves the scanner in use: the
// open says so, not that memory ran out.
TEST_F(DeviceObjectTest, ObjectsHeldByAnotherProcessMakeTheScannerInUse) {
  // A lock through another open of the gate conflicts as another process's.
  const int gate =
      ::open((platform::SystemRoot::objects_dir() / ".gate").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(gate, 0);
  // flock belongs to the open file description, so this exclusive lock blocks the library's own
  // open of the gate even from within this process.
  ASSERT_EQ(::flock(gate, LOCK_EX), 0);
  Device device(path_);
  EXPECT_EQ(device.OpenScanner(), LLD_E_IN_USE);
  ::close(gate);
  // Closing the descriptor drops the flock, so the same object's open now succeeds.
  EXPECT_EQ(device.OpenScanner(), 0u);
  EXPECT_EQ(device.CloseScanner(), 0u);
}

TEST_F(DeviceObjectTest, LockInputsAndRefusals) {
  Device device(path_);
  Device other(path_);  // a second object for the same scanner
  ASSERT_EQ(device.OpenScanner(), 0u);
  ASSERT_EQ(other.OpenScanner(), 0u);
  BYTE three[3] = {};
  // Three bytes cannot hold the four-byte wait, so the input is refused before any lock is tried.
  EXPECT_EQ(device.LockScanner(three, sizeof(three)), LLD_E_INVALID_PARAM);
  // A lock with no options, options 0 or options 1 takes the scanner. A second object for the same
  // serial is then refused as in use, whether it waits 0 or 50 ms, and it stays open.
  for (std::optional<DWORD> options : {std::optional<DWORD>(), std::optional<DWORD>(0), std::optional<DWORD>(1)}) {
    ASSERT_EQ(LockInput(device, 100, options), 0u);
    EXPECT_EQ(device.Status(), kStateLocked);
    EXPECT_EQ(LockInput(other, 0), LLD_E_IN_USE);
    EXPECT_EQ(LockInput(other, 50), LLD_E_IN_USE);
    EXPECT_EQ(other.Status(), kStateOpen);
    ASSERT_EQ(device.UnlockScanner(), 0u);
  }
  EXPECT_EQ(other.CloseScanner(), 0u);
  // A reset event, and then an empty one, both make the device look disconnected to the lock.
  present_.reset();
  EXPECT_EQ(LockInput(device, 0), LLD_E_NO_CONNECTION);
  present_ = platform::Event();
  EXPECT_EQ(LockInput(device, 0), LLD_E_NO_CONNECTION);
  // The failed locks leave the object open and do not keep the semaphore count.
  EXPECT_EQ(device.Status(), kStateOpen);
  EXPECT_TRUE(SemaphoreFree(device));
  EXPECT_EQ(device.CloseScanner(), 0u);
}

TEST_F(DeviceObjectTest, StatusOfALockedDeviceThatIsGone) {
  Device device(path_);
  ASSERT_EQ(device.OpenScanner(), 0u);
  ASSERT_EQ(LockInput(device, 0), 0u);
  // The locked state is kept while the device is absent: status reads closed only while the event
  // is reset, and locked again once it is set.
  EXPECT_EQ(device.GetStatus(), kStateLocked);
  present_.reset();
  EXPECT_EQ(device.GetStatus(), kStateClosed);
  present_.set();
  EXPECT_EQ(device.GetStatus(), kStateLocked);
  device.CloseScanner();
}

TEST_F(DeviceObjectTest, ClosingEventFreesTheDriverAndTheNextCodeLoadsItAgain) {
  Device closing(path_);
  Device poller(path_);
  ASSERT_EQ(closing.OpenScanner(), 0u);
  ASSERT_EQ(poller.OpenScanner(), 0u);
  const DWORD event = kDeviceClosingEvent;
  const BYTE* in = reinterpret_cast<const BYTE*>(&event);
  // Events are read as four bytes, so three are refused. Event 7 is accepted but leaves the driver
  // loaded, and only the closing event terminates and unloads it.
  EXPECT_EQ(closing.SessionStateChanged(in, 3), LLD_E_INVALID_PARAM);  // too short to hold the event
  EXPECT_TRUE(g_CorvexOEMScanner.IsLoaded());
  const DWORD other_event = 0x7;
  EXPECT_EQ(closing.SessionStateChanged(reinterpret_cast<const BYTE*>(&other_event), 4), 0u);
  EXPECT_TRUE(g_CorvexOEMScanner.IsLoaded());
  TakeCalls();
  EXPECT_EQ(closing.SessionStateChanged(in, 4), 0u);
  EXPECT_FALSE(g_CorvexOEMScanner.IsLoaded());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"TerminateDriver", "unloaded"}));
  ASSERT_EQ(closing.CloseScanner(), 0u);

  DWORD status = 0;
  size_t size = sizeof(status);
  // While the scanner is absent, the status call still succeeds without loading the driver. Once
  // the event is set, the next status call loads it again and reports the object open.
  present_.reset();  // not reloaded while the device is away
  EXPECT_EQ(
      poller.DoControlCode(QRMHAL_CC_STATUS, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&status), &size),
      0u);
  EXPECT_FALSE(g_CorvexOEMScanner.IsLoaded());
  present_.set();
  EXPECT_EQ(
      poller.DoControlCode(QRMHAL_CC_STATUS, nullptr, nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&status), &size),
      0u);
  EXPECT_TRUE(g_CorvexOEMScanner.IsLoaded());
  EXPECT_EQ(status, kStateOpen);
  EXPECT_EQ(poller.CloseScanner(), 0u);
  // Here, closing the one object left open also unloads the driver.
  EXPECT_FALSE(g_CorvexOEMScanner.IsLoaded());
}

// The library's settings with its source made a sheet feeder that has a
// media sensor to poll.
std::u16string FeederWithSensor() {
  // Swaps the first Flatbed source for an ADF and inserts a polled media sensor list before the
  // first OperatingModes element.
  std::u16string text = lldtest::LibrarySupportedSettings();
  const std::u16string flatbed = u"ID=\"Flatbed\" Type=\"Flatbed\"";
  text.replace(text.find(flatbed), flatbed.size(), u"ID=\"ADF\" Type=\"ADF\"");
  text.insert(text.find(u"<OperatingModes>"),
              u"<Sensors><List><Item Name=\"Sensor\" ID=\"Paper\" Type=\"Media\" Usage=\"Poll\"/></List></Sensors>");
  return text;
}

// A sensor poll reloads a driver the binding was asked to reload only in the
// second binding mode; the plain binding polls the driver it has.
TEST_F(DeviceObjectTest, SensorPollReloadsTheDriverOnlyInTheSecondBindingMode) {
  lldtest::SupportedSettingsOverride feeder(FeederWithSensor());
  const platform::Bstr xpath(u"//Item[@ID=\"Paper\"]");
  for (const BYTE mode : {1, 0}) {
    // The unary plus promotes the BYTE to int, so the trace prints 1 or 0 rather than a character.
    SCOPED_TRACE(+mode);
    Device device(path_);
    device.SetBindingMode(mode);
    ASSERT_EQ(device.OpenScanner(), 0u);
    ASSERT_EQ(LockInput(device, 0), 0u);
    // Marks a reload as pending. In mode 1 the poll's first logged call is TerminateDriver and the
    // flag is cleared; in mode 0 the poll goes straight to the loaded driver and the flag stays
    // set.
    g_CorvexOEMScanner.SetReloadPending();
    TakeCalls();
    DWORD state = 0;
    size_t size = sizeof(state);
    EXPECT_EQ(device.PollSensor(xpath.get(), reinterpret_cast<BYTE*>(&state), &size), 0u);
    EXPECT_EQ(state, 1u);
    const std::vector<std::string> calls = TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front() == "TerminateDriver", mode == 1);
    EXPECT_EQ(calls.back(), "GetADFStatus");
    EXPECT_EQ(g_CorvexOEMScanner.IsReloadPending(), mode == 0);
    EXPECT_EQ(device.CloseScanner(), 0u);
  }
}

TEST_F(DeviceObjectTest, BackgroundData) {
  Device device(path_);
  BYTE buffer[8] = {};
  size_t size = sizeof(buffer);
  BSTR out = nullptr;
  // With no background kept, the call is refused as out of sequence and the size is left as
  // passed.
  EXPECT_EQ(device.GetBackgroundData(buffer, &size, &out), LLD_E_WRONG_SEQUENCE);  // none kept
  EXPECT_EQ(size, sizeof(buffer));

  device.KeepBackgroundData({1, 2, 3, 4, 5, 6}, u"<Background/>");
  EXPECT_EQ(device.GetBackgroundData(buffer, nullptr, &out), LLD_E_INVALID_PARAM);  // nowhere to say the size
  EXPECT_EQ(out, nullptr);
  size = 100;
  // With six bytes kept, a missing buffer or a size of 5 is refused but writes back the 6 bytes
  // needed, and the description output stays null; a size of 8 copies the 6 bytes and reports 6.
  EXPECT_EQ(device.GetBackgroundData(nullptr, &size, &out), LLD_E_INVALID_PARAM);
  EXPECT_EQ(size, 6u);
  size = 5;
  EXPECT_EQ(device.GetBackgroundData(buffer, &size, &out), LLD_E_INVALID_PARAM);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(out, nullptr);
  size = sizeof(buffer);
  ASSERT_EQ(device.GetBackgroundData(buffer, &size, &out), 0u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 6), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(platform::bstr_view(out), u"<Background/>");
  SysFreeString(out);
}

TEST(XmlResources, NeedTheByteOrderMark) {
  const BYTE with_mark[] = {0xFF, 0xFE, 'a', 0, 0xE9, 0, 'b', 0};
  const BYTE without_mark[] = {'a', 0, 'b', 0};
  // Id 1 holds the byte order mark followed by UTF-16 text, and only that is returned as text. An
  // id without the mark, one with no bytes, and one not in the table all return false and leave
  // the output null.
  const XmlResource table[] = {{1, with_mark}, {2, without_mark}, {3, {}}};
  BSTR out = nullptr;
  ASSERT_TRUE(GetXMLfromResources(table, &out, 1));
  EXPECT_EQ(platform::bstr_view(out), u"a\u00e9b");
  SysFreeString(out);
  out = nullptr;
  EXPECT_FALSE(GetXMLfromResources(table, &out, 2));
  EXPECT_FALSE(GetXMLfromResources(table, &out, 3));
  EXPECT_FALSE(GetXMLfromResources(table, &out, 4));
  EXPECT_EQ(out, nullptr);
}

class DeviceKeyTest : public platform::testing::RootTest {};

// The device key is found only when its symbolic name equals the path exactly, case included, so
// changing vid_ to VID_ finds nothing. A missing value reads as an empty string.
TEST_F(DeviceKeyTest, ValuesOfTheKeyWhoseSymbolicNameMatchesExactly) {
  const std::string unit1 = mk900::interface_path(mk900::kSerialUnit1);
  const std::string unit2 = mk900::interface_path(mk900::kSerialUnit2);
  std::string instance;
  bool created = false;
  ASSERT_EQ(platform::install_still_image_instance(unit1, {{"FriendlyName", "first"}}, instance, created), 0);
  ASSERT_EQ(platform::install_still_image_instance(unit2, {{"FriendlyName", "second"}, {"HAL_MODEL", "MK900"}},
                                                   instance, created),
            0);
  EXPECT_EQ(ReadDeviceKeyValue(platform::to_utf16(unit1), "FriendlyName"), u"first");
  EXPECT_EQ(ReadDeviceKeyValue(platform::to_utf16(unit2), "FriendlyName"), u"second");
  EXPECT_EQ(ReadDeviceKeyValue(platform::to_utf16(unit2), "HAL_MODEL"), u"MK900");
  EXPECT_EQ(ReadDeviceKeyValue(platform::to_utf16(unit1), "HAL_MODEL"), u"");  // value missing
  std::string upper = unit1;
  upper.replace(upper.find("vid_"), 4, "VID_");
  EXPECT_EQ(ReadDeviceKeyValue(platform::to_utf16(upper), "FriendlyName"), u"");  // case differs
  // Several in one walk, in the order asked, a missing one empty.
  using Values = std::vector<std::u16string>;
  // Several values are read in a single walk and returned in the order asked, with an empty string
  // for each value that is missing.
  EXPECT_EQ(ReadDeviceKeyValues(platform::to_utf16(unit2), {"HAL_MODEL", "TWAIN_64_PATH", "FriendlyName"}),
            (Values{u"MK900", u"", u"second"}));
  EXPECT_EQ(ReadDeviceKeyValues(platform::to_utf16(upper), {"FriendlyName", "HAL_MODEL"}), (Values{u"", u""}));
}

}  // namespace
