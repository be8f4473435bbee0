/*
 * Tests the still image device layer in six areas: building and parsing USB interface paths,
 * choosing pipes from endpoint descriptors, the emulator's frame checks, the OS version, the I/O
 * watchdog's environment override, and listing and installing still image instances. The last
 * group runs under the RootTest fixture, so each test starts from an empty root. In it, emulator
 * registrations and in-process devices appear in listings only while their objects live, and
 * installed instances add driver keys and hardware ids to what is listed.
 */
#include "platform/device/still_image.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/device/still_image_registry.h"
#include "platform/device/usb_endpoints.h"
#include "platform/device/usb_interface_path.h"
#include "platform/os_version.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

// The lowercase path that building produces; the enumeration tests below reuse it as their one
// endpoint path.
constexpr std::string_view kPath = "\\\\?\\usb#vid_f4a1&pid_f900#hvn90001234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

TEST(UsbInterfacePath, BuildsTheStillImageForm) {
  // The ids come out as four lowercase hex digits and the instance "HVN90001234" is lowercased,
  // giving exactly kPath.
  EXPECT_EQ(build_usb_interface_path(0xF4A1, 0xF900, "HVN90001234"), std::string(kPath));
  // An empty instance, one with path characters, or one holding the '#' separator gives no path at
  // all.
  EXPECT_FALSE(build_usb_interface_path(0xF4A1, 0xF900, ""));
  EXPECT_FALSE(build_usb_interface_path(0xF4A1, 0xF900, "a/../b"));
  EXPECT_FALSE(build_usb_interface_path(0xF4A1, 0xF900, "a#b"));
}

// Parsing accepts uppercase input and hands back the instance lowercased.
TEST(UsbInterfacePath, ParsesOnlyWellFormedPaths) {
  auto parsed =
      parse_usb_interface_path("\\\\?\\USB#VID_F4A1&PID_F900#HVN90001234#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->vendor_id, 0xF4A1);
  EXPECT_EQ(parsed->product_id, 0xF900);
  EXPECT_EQ(parsed->instance, "hvn90001234");

  // Each bad path differs from a good one in a single respect; the last is good up to the closing
  // brace, so text after it must be refused.
  const char* bad[] = {
      "",
      "\\\\?\\scsi#vid_f4a1&pid_f900#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",   // another bus
      "\\\\?\\usb#vid_f4a&pid_f900#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",     // short id
      "\\\\?\\usb#vid_f4g1&pid_f900#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",    // not hex
      "\\\\?\\usb#vid_f4a1&pid_f900##{6bdd1fc6-810f-11d0-bec7-08002be2092f}",     // empty instance
      "\\\\?\\usb#vid_f4a1&pid_f900#a/b#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",  // path characters
      "\\\\?\\usb#vid_f4a1&pid_f900#x#{00000000-810f-11d0-bec7-08002be2092f}",    // other class
      "\\\\?\\usb#vid_f4a1&pid_f900#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}trailing",
  };
  for (const char* path : bad) EXPECT_FALSE(parse_usb_interface_path(path)) << path;
}

TEST(UsbPipes, TakesTheFirstBulkPairAndInterruptIn) {
  // Each entry is {address, attributes}: bit 0x80 of the address marks an IN endpoint, and
  // attributes 1, 2 and 3 mean isochronous, bulk and interrupt.
  const UsbEndpointInfo mk900[] = {{0x02, 0x02}, {0x81, 0x02}, {0x83, 0x03}};
  auto pipes = choose_usb_pipes(mk900);
  ASSERT_TRUE(pipes);
  EXPECT_EQ(pipes->bulk_out, 0x02);
  EXPECT_EQ(pipes->bulk_in, 0x81);
  EXPECT_EQ(pipes->interrupt_in, 0x83);

  // An isochronous IN and an interrupt OUT are no candidates; later ones are.
  const UsbEndpointInfo mixed[] = {{0x84, 0x01}, {0x05, 0x03}, {0x86, 0x03}, {0x87, 0x02}, {0x01, 0x02}, {0x88, 0x02}};
  // Here 0x84 (isochronous) and 0x05 (interrupt OUT) are skipped; 0x86 is the first interrupt IN,
  // 0x87 the first bulk IN, 0x01 the first bulk OUT, and the later bulk IN 0x88 is ignored.
  pipes = choose_usb_pipes(mixed);
  ASSERT_TRUE(pipes);
  EXPECT_EQ(pipes->bulk_out, 0x01);
  EXPECT_EQ(pipes->bulk_in, 0x87);
  EXPECT_EQ(pipes->interrupt_in, 0x86);

  const UsbEndpointInfo no_interrupt[] = {{0x02, 0x02}, {0x81, 0x02}};
  // A bulk pair alone is not enough: with no interrupt IN, no pipes are chosen.
  EXPECT_FALSE(choose_usb_pipes(no_interrupt));
}

TEST(EmulatorProtocol, RefusesMalformedFrames) {
  using namespace emulator;
  // The header's length is taken from the payload, so only the "length mismatch" case has a header
  // that disagrees with its bytes.
  auto frame_of = [](FrameType type, uint32_t arg, std::vector<BYTE> payload) {
    return Frame{{type, arg, static_cast<uint32_t>(payload.size())}, std::move(payload)};
  };
  struct Case {
    const char* what;
    Frame frame;
  } cases[] = {
      {"empty write", frame_of(FrameType::write, 0, {})},
      {"read of 0 bytes", frame_of(FrameType::read, 0, {0, 0, 0, 0})},
      {"read over the bound", frame_of(FrameType::read, kMaxRead + 1, {0, 0, 0, 0})},
      {"read without time-out", frame_of(FrameType::read, 8, {})},
      {"wait with 3 bytes", frame_of(FrameType::wait, 0, {0, 0, 0})},
      {"reply as request", frame_of(FrameType::data, 0, {1})},
      {"length mismatch", Frame{{FrameType::write, 0, 5}, {1, 2}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_request(c.frame)) << c.what;

  // A header is kHeaderSize bytes: byte 0 is the type and byte 3 must be zero. Bytes 8 to 11 hold
  // the payload length big-endian, so {0x01, 0, 0, 1} is 0x01000001, one byte over 16 MiB.
  auto header = [](std::array<BYTE, kHeaderSize> bytes) { return decode_header(bytes); };
  EXPECT_TRUE(header({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(header({1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1})) << "reserved byte";
  EXPECT_FALSE(header({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "unknown type";
  EXPECT_FALSE(header({1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 1})) << "write over 16 MiB";
  EXPECT_FALSE(header({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) << "descriptor with payload";

  // The read's argument is the most bytes to return (0x1000). Its 4-byte payload is the time-out,
  // big-endian: 0x2710 is 10000 ms.
  auto read = decode_request(frame_of(FrameType::read, 0x1000, {0, 0, 0x27, 0x10}));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<ReadRequest>(*read).max, 0x1000u);
  EXPECT_EQ(std::get<ReadRequest>(*read).timeout_ms, 10000u);

  // Replies are checked against what was asked.
  EXPECT_FALSE(reply_fits(frame_of(FrameType::data, 0, {1, 2, 3}), FrameType::read, 2));
  EXPECT_FALSE(reply_fits(frame_of(FrameType::data, 0, {}), FrameType::read, 2)) << "a read never returns 0 bytes";
  EXPECT_TRUE(reply_fits(frame_of(FrameType::data, ERROR_GEN_FAILURE, {}), FrameType::read, 2));
  EXPECT_FALSE(reply_fits(frame_of(FrameType::data, 0, {1, 2, 3}), FrameType::wait));
  EXPECT_FALSE(reply_fits(frame_of(FrameType::status, 0, {}), FrameType::descriptor));
}

// What a reply carries ahead comes from another process: each length is
// checked against what is there before a read trusts it.
TEST(EmulatorProtocol, ChecksTransfersSentAhead) {
  using namespace emulator;
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    // Each transfer is a 4-byte big-endian length followed by that many bytes; "data and status"
    // is a 3-byte transfer (7 8 9) and then a 1-byte one (0).
    std::optional<std::vector<size_t>> lengths;  // std::nullopt: refused
  } cases[] = {
      {"none", {}, std::vector<size_t>{}},
      {"data and status", {0, 0, 0, 3, 7, 8, 9, 0, 0, 0, 1, 0}, std::vector<size_t>{3, 1}},
      {"a transfer of 0 bytes", {0, 0, 0, 0}, std::nullopt},
      {"longer than what follows", {0, 0, 0, 4, 1, 2, 3}, std::nullopt},
      {"a cut length", {0, 0, 0, 1, 5, 0, 0}, std::nullopt},
      {"three transfers", {0, 0, 0, 1, 1, 0, 0, 0, 1, 2, 0, 0, 0, 1, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A cut length leaves too few bytes after the first transfer to read another length. Two
    // transfers are accepted but three are refused.
    const std::optional<AheadTransfers> ahead = decode_ahead(c.bytes);
    ASSERT_EQ(ahead.has_value(), c.lengths.has_value());
    if (!ahead) continue;
    ASSERT_EQ(ahead->count, c.lengths->size());
    for (size_t i = 0; i < ahead->count; ++i) EXPECT_EQ(ahead->transfers[i].size(), (*c.lengths)[i]);
  }
  // The bytes of each transfer are kept, not just its length: the third byte of the first is 9.
  EXPECT_EQ(decode_ahead(std::vector<BYTE>{0, 0, 0, 3, 7, 8, 9})->transfers[0][2], 9);
  // One byte over kMaxAhead is refused, even though every byte is zero.
  EXPECT_FALSE(decode_ahead(std::vector<BYTE>(kMaxAhead + 1))) << "over the bound";

  // Only a successful write or read may carry transfers ahead; a failed read, a wait and a
  // descriptor request never do.
  EXPECT_TRUE(may_carry_ahead(FrameType::write, ERROR_SUCCESS));
  EXPECT_TRUE(may_carry_ahead(FrameType::read, ERROR_SUCCESS));
  EXPECT_FALSE(may_carry_ahead(FrameType::read, ERROR_GEN_FAILURE));
  EXPECT_FALSE(may_carry_ahead(FrameType::wait, ERROR_SUCCESS));
  EXPECT_FALSE(may_carry_ahead(FrameType::descriptor, ERROR_SUCCESS));

  // Only a request that may open the device carries the reopen flag.
  EXPECT_TRUE(header_within_bounds({FrameType::write, 0, 10, kReopenFirst}));
  EXPECT_TRUE(header_within_bounds({FrameType::wait, 0, 4, kReopenFirst}));
  EXPECT_FALSE(header_within_bounds({FrameType::release, 0, 0, kReopenFirst}));
  EXPECT_FALSE(header_within_bounds({FrameType::data, 0, 1, kReopenFirst}));
  EXPECT_FALSE(header_within_bounds({FrameType::write, 0, 10, 2}));
}

TEST(OsVersionTest, SatisfiesTheDriversChecks) {
  // os_version is constexpr, so the reported 6.1 is fixed when the program is built.
  constexpr OsVersion version = os_version();
  EXPECT_EQ(version.major, 6u);
  EXPECT_EQ(version.minor, 1u);
}

// The deadline is on by default; the environment shortens it or turns it off.
TEST(IoWatchdog, IsOnByDefaultAndTheEnvironmentOverridesIt) {
  // While a TempRoot lives, the default deadline is 10000 ms. In the cases below, values that are
  // empty, not a number, negative or followed by junk all act as if unset, and "0" turns the
  // watchdog off.
  testing::TempRoot root;
  EXPECT_EQ(io_watchdog(), std::chrono::milliseconds(10000)) << "test roots shorten the deadline";
  struct Case {
    const char* value;  // null: unset
    std::chrono::milliseconds deadline;
  };
  for (const Case c :
       {Case{nullptr, kNoProgressDeadline}, Case{"", kNoProgressDeadline}, Case{"junk", kNoProgressDeadline},
        Case{"-5", kNoProgressDeadline}, Case{"12x", kNoProgressDeadline}, Case{"250", std::chrono::milliseconds(250)},
        Case{"0", kNoIoTimeout}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // Sets or clears the variable for each case, so that every case starts from its own value
    // alone.
    c.value ? ::setenv("MK900_IO_WATCHDOG_MS", c.value, 1) : ::unsetenv("MK900_IO_WATCHDOG_MS");
    EXPECT_EQ(io_watchdog(), c.deadline);
  }
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

class StillImageEnumeration : public testing::RootTest {};

TEST_F(StillImageEnumeration, EmptyRootListsNothingAndOpensNothing) {
  EXPECT_TRUE(enumerate_still_image_interfaces().empty());
  DWORD error = 0;
  // With nothing registered, opening yields null and reports the path as not found.
  EXPECT_EQ(StillImageDevice::open(kPath, StillImageDevice::Mode::normal, error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// A registered emulator endpoint is listed while its owner holds it, with
// the driver key of the installed instance that names it.
TEST_F(StillImageEnumeration, ListsRegisteredEndpointsWithTheirDriverKey) {
  std::unique_ptr<emulator::Registration> registration;
  // Creating reserves the path, but the endpoint is listed only after publish(true).
  ASSERT_EQ(emulator::Registration::create(kPath, registration), ERROR_SUCCESS);
  EXPECT_TRUE(enumerate_still_image_interfaces().empty()) << "not published yet";
  ASSERT_EQ(registration->publish(true), ERROR_SUCCESS);

  std::unique_ptr<emulator::Registration> second;
  // While the first registration lives, a second for the same path is refused.
  EXPECT_EQ(emulator::Registration::create(kPath, second), ERROR_ALREADY_EXISTS);

  auto devices = enumerate_still_image_interfaces();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, kPath);
  // The driver key stays empty until an instance names this path.
  EXPECT_EQ(devices[0].driver_key, "");

  std::string other_instance, instance;
  bool created = false;
  std::string other = *build_usb_interface_path(0xF4A1, 0xF900, "other");
  // Instances are numbered in install order: "other" takes 0000 and kPath 0001. The listed driver
  // key joins the braced class string and that number.
  ASSERT_EQ(install_still_image_instance(other, {}, other_instance, created), ERROR_SUCCESS);
  ASSERT_EQ(install_still_image_instance(kPath, {{"HAL_MODEL", "MK900"}}, instance, created), ERROR_SUCCESS);
  EXPECT_EQ(other_instance, "0000");
  EXPECT_EQ(instance, "0001");
  EXPECT_EQ(enumerate_still_image_interfaces()[0].driver_key, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001");

  // Unpublished but still registered, the path is no longer listed, and opening reports not
  // connected rather than not found.
  ASSERT_EQ(registration->publish(false), ERROR_SUCCESS);
  EXPECT_TRUE(enumerate_still_image_interfaces().empty()) << "unplugged";
  DWORD error = 0;
  EXPECT_EQ(StillImageDevice::open(kPath, StillImageDevice::Mode::normal, error), nullptr);
  EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);

  // Dropping the registration leaves nothing behind to list.
  registration.reset();
  EXPECT_TRUE(enumerate_still_image_interfaces().empty());
}

// a takes 0000 and b 0001. Installing b again returns its number with created false. Removing a
// frees 0000, which c then takes. A second remove reports not found, and a string that is no
// interface path is refused as an invalid name.
TEST_F(StillImageEnumeration, InstallReusesFreedNumbersAndIsIdempotent) {
  std::string a = *build_usb_interface_path(0xF4A1, 0xF900, "a");
  std::string b = *build_usb_interface_path(0xF4A1, 0xF900, "b");
  std::string instance;
  bool created = false;
  ASSERT_EQ(install_still_image_instance(a, {}, instance, created), ERROR_SUCCESS);
  ASSERT_EQ(install_still_image_instance(b, {}, instance, created), ERROR_SUCCESS);
  EXPECT_EQ(instance, "0001");
  ASSERT_EQ(install_still_image_instance(b, {}, instance, created), ERROR_SUCCESS);
  EXPECT_EQ(instance, "0001");
  EXPECT_FALSE(created);
  ASSERT_EQ(remove_still_image_instance(a), ERROR_SUCCESS);
  EXPECT_EQ(remove_still_image_instance(a), ERROR_FILE_NOT_FOUND);
  std::string c = *build_usb_interface_path(0xF4A1, 0xF900, "c");
  ASSERT_EQ(install_still_image_instance(c, {}, instance, created), ERROR_SUCCESS);
  EXPECT_EQ(instance, "0000");
  EXPECT_EQ(install_still_image_instance("not a path", {}, instance, created), ERROR_INVALID_NAME);
}

// The records say which devices run: installed and not disabled. Each
// carries the hardware id of its USB ids; a backend that knows no release
// gives the short form alone.
TEST_F(StillImageEnumeration, RecordsCarryHardwareIdsAndWhetherTheDeviceIsStarted) {
  const std::string running = *build_usb_interface_path(0xF4A1, 0xF900, "running");
  const std::string disabled = *build_usb_interface_path(0xF4A1, 0xF900, "disabled");
  const std::string uninstalled = *build_usb_interface_path(0x00AB, 0x0C0D, "uninstalled");
  std::vector<std::unique_ptr<InProcessDevice>> devices;
  // Each in-process device is listed while it lives; its factory returning null does not stop the
  // listing. Of the three, only running and disabled get installed instances.
  for (const std::string& path : {running, disabled, uninstalled}) {
    devices.push_back(std::make_unique<InProcessDevice>(path, [] { return nullptr; }));
  }
  std::string instance;
  bool created = false;
  ASSERT_EQ(install_still_image_instance(running, {}, instance, created), ERROR_SUCCESS);
  ASSERT_EQ(install_still_image_instance(disabled, {}, instance, created), ERROR_SUCCESS);
  // instance still holds the number from the last install, so this opens the key of the disabled
  // device (0001).
  RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(kStillImageClassKey) + "\\" + instance, KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  // Only the disabled bit matters: 0x40 is set beside it here and kept again below, where the
  // device is started again.
  ASSERT_EQ(key.set_dword(kConfigFlagsValue, CONFIGFLAG_DISABLED | 0x40), ERROR_SUCCESS);

  const std::vector<StillImageInterface> listed = enumerate_still_image_interfaces();
  // Devices are listed in the order they were made. Only an installed device without the disabled
  // flag counts as started.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, running);
  EXPECT_TRUE(listed[0].started);
  // The hardware id is the short form: uppercase "USB\VID_xxxx&PID_xxxx".
  EXPECT_EQ(listed[0].hardware_ids, std::vector<std::string>{"USB\\VID_F4A1&PID_F900"});
  EXPECT_EQ(listed[1].path, disabled);
  EXPECT_FALSE(listed[1].started);
  EXPECT_EQ(listed[1].driver_key, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001");
  EXPECT_EQ(listed[2].path, uninstalled);
  EXPECT_FALSE(listed[2].started);
  EXPECT_EQ(listed[2].driver_key, "");
  EXPECT_EQ(listed[2].hardware_ids, std::vector<std::string>{"USB\\VID_00AB&PID_0C0D"});

  // Enabled again: started. A device of no USB path has no hardware id.
  ASSERT_EQ(key.set_dword(kConfigFlagsValue, 0x40), ERROR_SUCCESS);
  EXPECT_TRUE(enumerate_still_image_interfaces()[1].started);
  // Clearing destroys all three devices, so only the scsi one is listed, and it has no hardware
  // ids.
  devices.clear();
  const InProcessDevice other("\\\\?\\scsi#x", [] { return nullptr; });
  ASSERT_EQ(enumerate_still_image_interfaces().size(), 1u);
  EXPECT_TRUE(enumerate_still_image_interfaces()[0].hardware_ids.empty());
}

// Real hardware is listed by the ids that installed instances name: each
// pair once, in order; a key that names no USB device adds nothing, and a
// removed instance's ids go with it.
TEST_F(StillImageEnumeration, HardwareIdsComeFromTheInstalledInstances) {
  EXPECT_TRUE(installed_usb_device_ids().empty());
  const std::string other = *build_usb_interface_path(0x1234, 0x0001, "x");
  std::string instance;
  bool created = false;
  // kPath and "b" share the ids F4A1/F900, so that pair must appear once.
  for (const std::string& path : {std::string(kPath), *build_usb_interface_path(0xF4A1, 0xF900, "b"), other}) {
    ASSERT_EQ(install_still_image_instance(path, {}, instance, created), ERROR_SUCCESS);
  }
  RegKey stray;
  // A stray key whose SymbolicName is a scsi path names no USB device and adds nothing.
  ASSERT_EQ(stray.create(HKEY_LOCAL_MACHINE, std::string(kStillImageClassKey) + "\\0009"), ERROR_SUCCESS);
  ASSERT_EQ(stray.set_string("SymbolicName", "\\\\?\\scsi#vid_5555&pid_5555#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
            ERROR_SUCCESS);

  // The pairs come out in ascending order, 0x1234 before 0xF4A1, each once.
  EXPECT_EQ(installed_usb_device_ids(), (std::vector<UsbDeviceIds>{{0x1234, 0x0001}, {0xF4A1, 0xF900}}));
  // Removing the only instance with 0x1234/0x0001 drops that pair, while the shared pair stays.
  ASSERT_EQ(remove_still_image_instance(other), ERROR_SUCCESS);
  EXPECT_EQ(installed_usb_device_ids(), (std::vector<UsbDeviceIds>{{0xF4A1, 0xF900}}));
}

}  // namespace
}  // namespace platform
