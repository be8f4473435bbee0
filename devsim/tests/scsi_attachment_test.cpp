// The SCSI scanner class over an MK900 unit attached as a SCSI target inside
// the test process: node names, the pass-through request record in both
// directions, CHECK CONDITION with its sense, records the layer refuses, the
// information request, and the cancel of a request whose unit stopped
// answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "devsim/mk900.h"
#include "devsim/scsi_attachment.h"
#include "devsim/testing/device_test_support.h"
#include "mk900_wire.h"
#include "platform/device/scsi_scanner.h"
#include "platform/testing/temp_root.h"

namespace devsim {
namespace {

using platform::ScsiScanCmd;
using platform::ScsiScannerDevice;
using Bytes = std::vector<BYTE>;

// Node the fixture's model is registered at; kNode + 1 is left free so tests can show an absent
// node, and the twin in one test takes it.
constexpr unsigned kNode = 7;

// Dereferences the optional without a check, so a profile named "scsi" must exist; the page kind
// is the same for every unit built here, so two fresh units give the same page.
Mk900Options scsi_unit() {
  Mk900Options options = *mk900_unit_options("scsi");
  options.page = PageKind::pattern;
  return options;
}

// error is what io_control returns; status and sense are filled by the layer through the pointers
// send() puts in the record; returned is the byte count the layer reports.
struct Request {
  DWORD error = ERROR_SUCCESS;
  BYTE status = 0;
  DWORD returned = 0;
  std::array<BYTE, platform::kScsiSenseSize> sense{};
};

// One pass-through request with `cdb` and a data phase of data.size() bytes.
Request send(ScsiScannerDevice& device, Bytes cdb, DWORD flags, Bytes& data) {
  Request r;
  ScsiScanCmd cmd;
  cmd.Size = sizeof cmd;
  cmd.SrbFlags = flags;
  cmd.CdbLength = static_cast<BYTE>(cdb.size());
  cmd.SenseLength = platform::kScsiSenseSize;
  cmd.TransferLength = static_cast<DWORD>(data.size());
  std::memcpy(cmd.Cdb, cdb.data(), cdb.size());
  cmd.SrbStatus = &r.status;
  cmd.SenseBuffer = r.sense.data();
  r.error = device.io_control(platform::IOCTL_SCSISCAN_CMD,
                              std::span<const BYTE>(reinterpret_cast<const BYTE*>(&cmd), sizeof cmd), data, r.returned);
  return r;
}

// kNone carries only the synch flag; with a nonzero transfer length the layer refuses it ("data
// without a direction" below).
constexpr DWORD kIn = platform::SRB_FLAGS_DATA_IN | platform::SRB_FLAGS_DISABLE_SYNCH_TRANSFER;
constexpr DWORD kOut = platform::SRB_FLAGS_DATA_OUT | platform::SRB_FLAGS_DISABLE_SYNCH_TRANSFER;
constexpr DWORD kNone = platform::SRB_FLAGS_DISABLE_SYNCH_TRANSFER;

// READ(10) of image data asking for `length` bytes.
Bytes image_read(uint32_t length) {
  // Bytes 4-5 repeat read_cdb's default qualifier 0x0A0D; the length goes big-endian into bytes
  // 6-8, so 4096 = 0x001000 gives 0, 0x10, 0x00, as the log check below expects.
  return {0x28,
          0,
          0,
          0,
          0x0A,
          0x0D,
          static_cast<BYTE>(length >> 16),
          static_cast<BYTE>(length >> 8),
          static_cast<BYTE>(length),
          0};
}

// SET WINDOW of a 600-dpi grey window of 400 x 64 bytes, then SCAN.
void start_page(ScsiScannerDevice& device) {
  // Image composition 2 is grey, as the shading test's cases note: 400 bytes a line by 64 lines
  // makes a 25600-byte page.
  Bytes window = testing::make_window(600, 2, 8, 0x48, 400, 64);
  Bytes none;
  // Byte 8 (79) is the window data length, matching kSetWindow's 0x4F. ASSERT_ in this void helper
  // returns only from the helper, so the calling test goes on after a failure.
  ASSERT_EQ(send(device, {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, kOut, window).status, platform::SRB_STATUS_SUCCESS);
  ASSERT_EQ(send(device, {0x1B, 0, 0, 0, 0, 0}, kNone, none).status, platform::SRB_STATUS_SUCCESS);
}

// model_ is declared before registration_, so the unit exists before it is attached at kNode and
// is detached before the unit is destroyed.
class ScsiAttachmentTest : public platform::testing::RootTest {
 protected:
  // Uses EXPECT rather than ASSERT so it can return the pointer; callers check it themselves.
  std::unique_ptr<ScsiScannerDevice> open() {
    DWORD error = 0;
    auto device = ScsiScannerDevice::open(platform::scsi_scanner_path(kNode), error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    return device;
  }

  Mk900 model_{scsi_unit()};
  InProcessScsiModel registration_{model_, kNode};
};

// Parsing accepts 0 to 999 with a prefix in any case, and refuses a leading zero, a missing or
// signed number, trailing text, the "\\?\" prefix and a bare name.
TEST(ScsiScannerPath, NodesAreNamedAsTheWindowsClassNamesThem) {
  EXPECT_EQ(platform::scsi_scanner_path(0), "\\\\.\\Scanner0");
  EXPECT_EQ(platform::scsi_scanner_path(999), "\\\\.\\Scanner999");
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"\\\\.\\Scanner0", 0u},  {"\\\\.\\SCANNER42", 42u}, {"\\\\.\\Scanner999", 999u}, {"\\\\.\\Scanner1000", {}},
      {"\\\\.\\Scanner01", {}}, {"\\\\.\\Scanner", {}},    {"\\\\.\\Scanner-1", {}},    {"\\\\.\\Scanner7 ", {}},
      {"\\\\?\\Scanner7", {}},  {"Scanner7", {}},
  };
  for (const auto& [path, node] : cases) EXPECT_EQ(platform::parse_scsi_scanner_path(path), node) << path;
}

// Node 7 is present, yet "Scanner07" is refused by its leading zero, while the lower-case name
// still opens it.
TEST_F(ScsiAttachmentTest, OpensOnlyPresentNodes) {
  DWORD error = 0;
  EXPECT_EQ(ScsiScannerDevice::open(platform::scsi_scanner_path(kNode + 1), error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ScsiScannerDevice::open("\\\\.\\Scanner07", error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_NE(ScsiScannerDevice::open("\\\\.\\scanner7", error), nullptr);
}

TEST_F(ScsiAttachmentTest, EachRequestIsOneWholeCommandOfItsTransferLength) {
  auto device = open();
  ASSERT_TRUE(device);
  Bytes inquiry(160);
  // The allocation length in CDB byte 4 equals the 160-byte buffer; bytes 8-31 are the vendor and
  // product fields, and byte 0 is the peripheral device type.
  Request r = send(*device, {0x12, 0, 0, 0, 160, 0}, kIn, inquiry);
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(r.status, platform::SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.returned, 160u);
  EXPECT_EQ(Bytes(inquiry.begin() + 8, inquiry.begin() + 32),
            Bytes(model_.options().profile.inquiry.begin() + 8, model_.options().profile.inquiry.begin() + 32));
  EXPECT_EQ(inquiry[0], 0x06);  // a scanner

  // The block asks for the whole page; each request delivers the next
  // transfer-length bytes of it, as one request of their sum would.
  start_page(*device);
  Bytes first(3000), second(1000);
  // Both CDBs ask for 4096 bytes, but each record's transfer length (3000, then 1000) sets what is
  // moved; the log keeps the CDB as sent and the transfer length apart.
  ASSERT_EQ(send(*device, image_read(4096), kIn, first).status, platform::SRB_STATUS_SUCCESS);
  ASSERT_EQ(send(*device, image_read(4096), kIn, second).status, platform::SRB_STATUS_SUCCESS);
  const auto log = model_.command_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 1].cdb, (std::array<BYTE, 10>{0x28, 0, 0, 0, 0x0A, 0x0D, 0, 0x10, 0x00, 0}));
  EXPECT_EQ(log[log.size() - 2].transfer_length, 3000u);
  EXPECT_EQ(log[log.size() - 1].transfer_length, 1000u);
  EXPECT_EQ(log[0].cdb, (std::array<BYTE, 10>{0x12, 0, 0, 0, 160, 0, 0, 0, 0, 0}));  // padded as bulk framing pads it

  // A second unit with the same options at the free node gives a fresh page read in one 4000-byte
  // request, to compare with the two split reads joined.
  Mk900 twin(scsi_unit());
  InProcessScsiModel twin_node(twin, kNode + 1);
  DWORD error = 0;
  auto whole_device = ScsiScannerDevice::open(platform::scsi_scanner_path(kNode + 1), error);
  ASSERT_TRUE(whole_device);
  start_page(*whole_device);
  Bytes whole(4000);
  ASSERT_EQ(send(*whole_device, image_read(4000), kIn, whole).status, platform::SRB_STATUS_SUCCESS);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, whole);
}

TEST_F(ScsiAttachmentTest, CheckConditionComesBackWithItsSense) {
  // Set before the handle is opened; opcode 0x00 is TEST UNIT READY, which the request below
  // sends.
  Fault fault;
  fault.opcode = 0x00;
  fault.key = 0x04;
  fault.asc = 0x60;
  model_.add_fault(fault);
  auto device = open();
  ASSERT_TRUE(device);
  Bytes none;
  const Request r = send(*device, {0x00, 0, 0, 0, 0, 0}, kNone, none);
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(r.status, platform::SRB_STATUS_ERROR | platform::SRB_STATUS_AUTOSENSE_VALID);
  // Fixed sense layout: byte 0 is the response code, byte 2 the sense key, byte 12 the additional
  // sense code, matching the fault's key and asc.
  EXPECT_EQ(r.sense[0], 0x70);
  EXPECT_EQ(r.sense[2], 0x04);
  EXPECT_EQ(r.sense[12], 0x60);
  // The sense went with the status: the next command is served as usual.
  EXPECT_EQ(send(*device, {0x00, 0, 0, 0, 0, 0}, kNone, none).status, platform::SRB_STATUS_SUCCESS);
}

TEST_F(ScsiAttachmentTest, RecordsThatDoNotFitAreRefused) {
  auto device = open();
  ASSERT_TRUE(device);
  BYTE status = 0;
  BYTE sense[32] = {};
  Bytes data(16);
  // Every case starts from this record, which passes (INQUIRY of 5 bytes into a 16-byte buffer),
  // so each failure comes from the one field a case spoils.
  auto valid = [&] {
    ScsiScanCmd cmd;
    cmd.Size = sizeof cmd;
    cmd.SrbFlags = kIn;
    cmd.CdbLength = 6;
    cmd.SenseLength = 32;
    cmd.TransferLength = 5;
    cmd.Cdb[0] = 0x12;
    cmd.Cdb[4] = 5;
    cmd.SrbStatus = &status;
    cmd.SenseBuffer = sense;
    return cmd;
  };
  auto io = [&](const ScsiScanCmd& cmd, size_t in_size = sizeof(ScsiScanCmd)) {
    DWORD returned = 0;
    return device->io_control(platform::IOCTL_SCSISCAN_CMD,
                              std::span<const BYTE>(reinterpret_cast<const BYTE*>(&cmd), in_size), data, returned);
  };
  EXPECT_EQ(io(valid()), ERROR_SUCCESS);
  // An input one byte shorter than the record is refused before any field is read.
  EXPECT_EQ(io(valid(), sizeof(ScsiScanCmd) - 1), ERROR_INVALID_PARAMETER);
  const std::pair<const char*, void (*)(ScsiScanCmd&)> cases[] = {
      {"size", [](ScsiScanCmd& c) { c.Size = 48; }},
      {"no command", [](ScsiScanCmd& c) { c.CdbLength = 0; }},
      {"command too long", [](ScsiScanCmd& c) { c.CdbLength = 17; }},
      {"sense too long", [](ScsiScanCmd& c) { c.SenseLength = 33; }},
      {"transfer beyond the buffer", [](ScsiScanCmd& c) { c.TransferLength = 17; }},
      {"both directions", [](ScsiScanCmd& c) { c.SrbFlags |= platform::SRB_FLAGS_DATA_OUT; }},
      {"data without a direction", [](ScsiScanCmd& c) { c.SrbFlags = kNone; }},
      {"no status byte", [](ScsiScanCmd& c) { c.SrbStatus = nullptr; }},
      {"no sense buffer", [](ScsiScanCmd& c) { c.SenseBuffer = nullptr; }},
  };
  for (const auto& [name, spoil] : cases) {
    ScsiScanCmd cmd = valid();
    spoil(cmd);
    EXPECT_EQ(io(cmd), ERROR_INVALID_PARAMETER) << name;
  }
  platform::ScsiScanInfo info;
  info.Size = sizeof info;
  // Preset to 9 so the check shows the layer writes Lun rather than leaving it.
  info.Lun = 9;
  DWORD returned = 0;
  std::span<BYTE> out(reinterpret_cast<BYTE*>(&info), sizeof info);
  ASSERT_EQ(device->io_control(platform::IOCTL_SCSISCAN_GET_INFO, {}, out, returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_EQ(info.Lun, 0);
  // A zero Size in the output record is refused.
  info.Size = 0;
  EXPECT_EQ(device->io_control(platform::IOCTL_SCSISCAN_GET_INFO, {}, out, returned), ERROR_INVALID_PARAMETER);
}

TEST_F(ScsiAttachmentTest, CancelEndsARequestWhoseUnitStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // only the cancel ends the request
  auto device = open();
  ASSERT_TRUE(device);
  start_page(*device);
  Fault stall;
  stall.action = FaultAction::stall;
  stall.opcode = 0x28;
  model_.add_fault(stall);
  auto request = std::async(std::launch::async, [&] {
    Bytes data(2048);
    return send(*device, image_read(2048), kIn, data).error;
  });
  // The request has reached the unit once its command is in the log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The log cannot be empty here: start_page has already logged SET WINDOW and SCAN. The loop
  // waits up to 10 s for the stalled READ's entry to carry its fault note.
  while (model_.command_log().back().fault.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  device->cancel_io();
  ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(request.get(), ERROR_OPERATION_ABORTED);
  Bytes none;
  // After a cancel, this handle refuses further requests; a newly opened handle is served.
  EXPECT_EQ(send(*device, {0x00, 0, 0, 0, 0, 0}, kNone, none).error, ERROR_OPERATION_ABORTED);
  ::unsetenv("MK900_IO_WATCHDOG_MS");
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(send(*again, {0x00, 0, 0, 0, 0, 0}, kNone, none).status, platform::SRB_STATUS_SUCCESS);
}

// Units as mk900-devsim processes: each takes the lowest free node, serves
// the pass-through requests, and a cancel ends a request it holds.
TEST(ScsiEmulatorProcessTest, ServesItsNodeToOtherProcesses) {
  // Scoped root for the emulator processes, their nodes and control state.
  platform::testing::TempRoot root;
  testing::RunningEmulator first("HVN90001111", {"--profile", "scsi", "--scsi", "scanner", "--page", "pattern"});
  testing::RunningEmulator second("HVN90002222", {"--profile", "scsi", "--scsi", "scanner"});
  // Nodes go to the lowest free number in start order, so first is Scanner0 and second Scanner1.
  ASSERT_TRUE(first.started() && second.started());
  EXPECT_EQ(first.path(), "\\\\.\\Scanner0");
  EXPECT_EQ(second.path(), "\\\\.\\Scanner1");
  EXPECT_NE(first.pid(), 0);

  DWORD error = 0;
  auto device = ScsiScannerDevice::open(first.path(), error);
  ASSERT_TRUE(device) << error;
  Bytes inquiry(160);
  Request r = send(*device, {0x12, 0, 0, 0, 160, 0}, kIn, inquiry);
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(r.status, platform::SRB_STATUS_SUCCESS);
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 32), "CORVANE RS-270          ");
  // The control command adds the same key and ASC as the in-process fault test, this time from
  // outside the unit's process.
  ASSERT_EQ(first.ctl("fault sense 4 60 00 at 00").exit_code, 0);
  Bytes none;
  r = send(*device, {0x00, 0, 0, 0, 0, 0}, kNone, none);
  EXPECT_EQ(r.status, platform::SRB_STATUS_ERROR | platform::SRB_STATUS_AUTOSENSE_VALID);
  EXPECT_EQ(r.sense[12], 0x60);
  EXPECT_NE(first.ctl("log").output.find("transfer 160"), std::string::npos);

  start_page(*device);
  ASSERT_EQ(first.ctl("fault stall at 28").exit_code, 0);
  auto request = std::async(std::launch::async, [&] {
    Bytes data(2048);
    return send(*device, image_read(2048), kIn, data).error;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each pass runs a control command; the loop stops once the stall shows in the log or after 10
  // s.
  while (first.ctl("log").output.find("fault stall") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
  }
  device->cancel_io();
  ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(request.get(), ERROR_OPERATION_ABORTED);
  auto again = ScsiScannerDevice::open(first.path(), error);
  ASSERT_TRUE(again);
  EXPECT_EQ(send(*again, {0x00, 0, 0, 0, 0, 0}, kNone, none).status, platform::SRB_STATUS_SUCCESS);
}

TEST(ScsiEmulatorProcessTest, BadAttachmentsExitWithUsage) {
  platform::testing::TempRoot root;
  // Each value must end the program with exit code 2: node out of range, empty, with a leading
  // zero or not a number, a misspelled or unknown kind, and aspi forms with a number out of range
  // or the wrong count of fields.
  for (const char* value : {"scanner:1000", "scanner:", "scanner:01", "scanner:x", "scanners", "tape", "aspi:0:8",
                            "aspi:16:0", "aspi", "aspi:1", "aspi:1:2:3"}) {
    const testing::ProgramResult result = testing::run_program("mk900-devsim", {"--scsi", value});
    EXPECT_EQ(result.exit_code, 2) << value;
  }
}

}  // namespace
}  // namespace devsim
