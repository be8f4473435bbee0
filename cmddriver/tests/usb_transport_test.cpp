// The USB transport through the real still-image layer: command blocks and
// sense handling against the MK900 model's command log, the enumeration
// probe and its edge cases, reset and removal, and the device list, selection
// and factory against a running mk900-devsim.
#include "cmddriver/usb_object.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scanner.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/transport_fixture.h"
#include "devsim/testing/device_test_support.h"
#include "mk900/device_ids.h"

namespace {

using cmddriver::testing::Child;
using cmddriver::testing::InProcessUnit;
using cmddriver::testing::JobLockHolder;
using cmddriver::testing::ScanParamBuilder;
using cmddriver::testing::Signal;
using Bytes = std::vector<BYTE>;
using Cdb = std::array<BYTE, 10>;

// Two serials for units of the same vendor and product. The device list orders them this way, and
// the device names end in them.
constexpr char kSerial1[] = "HVN90001234";
constexpr char kSerial2[] = "HVN90005678";

// Through TransportTest, each test starts with gErrorCode, gCtrlState and the selected device and
// path cleared, and ends by releasing the transport.
class UsbTransportTest : public cmddriver::testing::TransportTest {};

// ---- command blocks, byte for byte ----

struct Sent {
  // One command the device must log: the 10-byte CDB (shorter literals are zero-padded), the bytes
  // sent out and the data-in length asked for.
  Cdb cdb;
  Bytes out;
  uint32_t in = 0;
};

// A named call on the transport and the commands it must send, in order.
struct CommandCase {
  const char* name;
  std::function<BOOL(CIoObject&)> send;
  std::vector<Sent> expected;
};

// Each case runs against a fresh command log. Any command after the expected ones can only be the
// REQUEST SENSE that follows a CHECK CONDITION.
TEST_F(UsbTransportTest, EveryCommandBlockReachesTheDeviceByteForByte) {
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  // Static, so the non-capturing lambdas below can use these buffers without capturing them. After
  // the loop, inquiry holds the data of the last INQUIRY.
  static BYTE buffer[256];
  static BYTE inquiry[kInquirySize];
  const Bytes power{0x00, 0x0F};
  const Bytes led{0x03, 0, 0, 0, 0, 0, 0, 0};
  // Taken from the model, so the NVM SEND writes back the contents the unit already holds.
  const std::array<BYTE, 128> nvm = unit.model.nvm();
  Bytes gamma(256);
  // A descending ramp from 255 down to 0, so any reordering or offset of the bytes sent shows up
  // in the comparison.
  for (size_t i = 0; i < gamma.size(); ++i) gamma[i] = static_cast<BYTE>(255 - i);
  // Inquiry sends two commands: a 5-byte INQUIRY, then one for 0xA0 = 160 bytes. The dtq argument
  // appears in CDB bytes 4 and 5: kDefaultReadDtq as 0A 0D, zero as 00 00 and kNvmDriverDtq as 00
  // 14.
  const std::vector<CommandCase> cases = {
      {"TestUnitReady", [](CIoObject& t) { return t.TestUnitReady(0); }, {{{0x00}, {}, 0}}},
      {"Inquiry",
       [](CIoObject& t) { return t.Inquiry(inquiry, kInquirySize, 0); },
       {{{0x12, 0, 0, 0, 0x05}, {}, 5}, {{0x12, 0, 0, 0, 0xA0}, {}, 160}}},
      {"MediaCheck", [](CIoObject& t) { return t.MediaCheck(buffer, 0, 1); }, {{{0x08, 0, 0, 0, 0x01}, {}, 1}}},
      {"ReserveCommand", [](CIoObject& t) { return t.ReserveCommand(0); }, {{{0x16}, {}, 0}}},
      {"ReleaseCmd", [](CIoObject& t) { return t.ReleaseCmd(0); }, {{{0x17}, {}, 0}}},
      {"ScanCmd 0", [](CIoObject& t) { return t.ScanCmd(0); }, {{{0x1B, 0, 0, 0, 0, 0x80}, {}, 0}}},
      {"ScanCmd 1", [](CIoObject& t) { return t.ScanCmd(1); }, {{{0x1B, 0, 0, 0, 0, 0x40}, {}, 0}}},
      {"READ NVM",
       [](CIoObject& t) { return t.SetReadCmd(kDataTypeNvm, buffer, 128, 0, kDefaultReadDtq, 0, 0, 1); },
       {{{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}, {}, 128}}},
      {"READ lamp",
       [](CIoObject& t) { return t.SetReadCmd(kDataTypeLamp, buffer, 1, 0, kDefaultReadDtq, 0, 0, 1); },
       {{{0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 0x01, 0}, {}, 1}}},
      {"READ LED",
       [](CIoObject& t) { return t.SetReadCmd(kDataTypeLedNumber, buffer, 16, 0, 0, 0, 0, 1); },
       {{{0x28, 0, 0xA1, 0, 0, 0, 0, 0, 0x10, 0}, {}, 16}}},
      {"READ calibration format",
       [](CIoObject& t) { return t.SetReadCmd(kDataTypeCaliFormat, buffer, 32, 0, kDefaultReadDtq, 0, 0, 1); },
       {{{0x28, 0, 0x60, 0, 0x0A, 0x0D, 0, 0, 0x20, 0}, {}, 32}}},
      {"READ flash data",
       [](CIoObject& t) { return t.SetReadCmd(kDataTypeFlashData, buffer, 64, 3, kDefaultReadDtq, 0, 0, 1); },
       {{{0x28, 0, 0x6B, 0x03, 0x0A, 0x0D, 0, 0, 0x40, 0}, {}, 64}}},
      {"READ device status",
       [](CIoObject& t) { return t.SetReadCmd(kDataTypeFirmwareStatus, buffer, 8, 0, kDefaultReadDtq, 0, 0, 1); },
       {{{0x28, 0, 0x90, 0, 0x0A, 0x0D, 0, 0, 0x08, 0}, {}, 8}}},
      {"SEND power save",
       [&](CIoObject& t) {
         // SetSendCmd takes a non-const buffer, hence the const_cast. The CDB carries the 2-byte
         // length in bytes 6 to 8.
         return t.SetSendCmd(kDataTypePowerSave, const_cast<BYTE*>(power.data()), 2, 0, 0, 0, 0, 1);
       },
       {{{0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 0x02, 0}, power, 0}}},
      {"SEND LED",
       [&](CIoObject& t) {
         return t.SetSendCmd(kDataTypeLedNumberSend, const_cast<BYTE*>(led.data()), 8, 0, 0, 0, 0, 1);
       },
       {{{0x2A, 0, 0xA4, 0, 0, 0, 0, 0, 0x08, 0}, led, 0}}},
      {"SEND NVM",
       [&](CIoObject& t) {
         // The gamma case passes a pointer 256 bytes before the table and expects the table itself
         // on the wire: channel 2 sends from that offset.
         return t.SetSendCmd(kDataTypeNvmWrite, const_cast<BYTE*>(nvm.data()), 128, 0, kNvmDriverDtq, 0, 0, 1);
       },
       {{{0x2A, 0, 0x85, 0, 0, 0x14, 0, 0, 0x80, 0}, Bytes(nvm.begin(), nvm.end()), 0}}},
      {"SEND gamma green",
       [&](CIoObject& t) { return t.SendGamma(gamma.data() - 256, 256, 2); },
       {{{0x2A, 0, 0x81, 0, 0, 0x01, 0, 0x01, 0x00, 0}, gamma, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unit.model.clear_log();
    gErrorCode = 0;
    const BOOL ok = c.send(*io);
    const auto log = unit.model.command_log();
    // At least the expected commands. A failing status adds the REQUEST SENSE, which the next
    // check counts.
    ASSERT_GE(log.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(log[i].cdb, c.expected[i].cdb) << "command " << i;
      EXPECT_EQ(log[i].data_out, c.expected[i].out) << "command " << i;
      EXPECT_EQ(log[i].data_in_length, c.expected[i].in) << "command " << i;
    }
    // The result follows the status: GOOD only, or CHECK CONDITION and its sense.
    const auto& last = log[c.expected.size() - 1];
    // TRUE only when the last expected command ended with status 0 (GOOD).
    EXPECT_EQ(ok, last.status == 0 ? TRUE : FALSE);
    // Status 2 (CHECK CONDITION) must be followed by exactly one extra command, the REQUEST SENSE.
    EXPECT_EQ(log.size(), c.expected.size() + (last.status == 2 ? 1 : 0));
    // The device handle is open for one command only and is closed when the command returns.
    EXPECT_EQ(io->selected_entry()->Usb.hDevice, nullptr);  // open for one command only
  }
  // Bytes 8 to 15 of standard INQUIRY data are the vendor identification, space-padded to 8 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "HALVORN ");
}

TEST_F(UsbTransportTest, SetWindowSendsItsSeventyNineBytes) {
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  BYTE inquiry[kInquirySize];
  ASSERT_TRUE(io->Inquiry(inquiry, kInquirySize, 0));
  // A 1200 × 1200 window scanned at 300 × 300 dpi, giving 300 × 300 grey pixels.
  ScanParam param =
      ScanParamBuilder().mode(kScanModeGray).window(1200, 1200).pixels(300, 300).resolution(300, 300).build();
  unit.model.clear_log();
  io->SetWin(&param, 0);
  const auto log = unit.model.command_log();
  ASSERT_FALSE(log.empty());
  // SET WINDOW (0x24) carries the transfer length 0x4F = 79 in CDB byte 8.
  EXPECT_EQ(log[0].cdb, (Cdb{0x24, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0}));
  ASSERT_EQ(log[0].data_out.size(), kWindowDataSize);
  // Byte 7 of the window data header holds the descriptor length.
  EXPECT_EQ(log[0].data_out[7], kWindowDescriptorSize);
}

// ---- sense data ----

struct SenseCase {
  BYTE key;
  BYTE asc;
  BYTE ascq;
  DWORD expected;
  BYTE response = 0x70;
  BYTE flags = 0;
};

// Each case makes one TEST UNIT READY fail with the given sense. The driver must fetch it with
// REQUEST SENSE and leave its translation in gErrorCode, which starts at 0. A translation of 0
// with gErrorCode at 0 yields 250, as the 0x72 and 00/00 cases show.
TEST_F(UsbTransportTest, CheckConditionIsTranslatedThroughRequestSense) {
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  std::vector<SenseCase> cases = {
      {4, 0x00, 0x06, 129},
      {4, 0x15, 0x01, 10},
      {4, 0x15, 0x02, 190},
      {4, 0x15, 0x03, 191},
      {4, 0x15, 0x04, 179},
      {0, 0x1A, 0x00, 116},
      {0, 0x20, 0x00, 116},
      {0, 0x24, 0x00, 116},
      {0, 0x26, 0x00, 116},
      {0, 0x26, 0x01, 116},
      {0, 0x26, 0x02, 116},
      {0, 0x2C, 0x02, 116},
      {4, 0x25, 0x00, 154},
      {6, 0x29, 0x00, 154},
      {4, 0x2F, 0x00, 154},
      {4, 0x3D, 0x00, 154},
      {4, 0x43, 0x00, 154},
      {4, 0x44, 0x00, 154},
      {4, 0x44, 0x03, 154},
      {4, 0x47, 0x00, 154},
      {4, 0x49, 0x00, 154},
      {4, 0x80, 0x06, 154},
      {4, 0x80, 0x07, 154},
      {4, 0x80, 0x08, 154},
      {4, 0xA0, 0x01, 154},
      {4, 0x44, 0x01, 192},
      {4, 0x44, 0x02, 193},
      {4, 0x60, 0x00, 178},
      {4, 0x60, 0x01, 194},
      {4, 0x60, 0x02, 195},
      {4, 0x62, 0x00, 176},
      {3, 0x80, 0x01, 103},
      {3, 0x80, 0x02, 104},
      {3, 0x80, 0x03, 105},
      {0, 0x80, 0x04, 184},
      {0, 0x80, 0x05, 187},
      {4, 0x80, 0x09, 2025},
      {0, 0x80, 0x15, 189},
      {4, 0x81, 0x00, 200},
      {4, 0x90, 0x00, 162},
      {4, 0x3A, 0x00, 123},
      {4, 0x80, 0x0C, 123},
      // Keys that override the pair.
      {2, 0x80, 0x01, 101},
      {2, 0x04, 0x01, 101},
      {5, 0x24, 0x00, 159},
      {5, 0x24, 0x00, 158, 0x70, 0x40},
      {0x0B, 0x00, 0x00, 159},
      {0x0B, 0x47, 0x00, 159, 0x70, 0x40},  // byte 2 is 0x4B, never 0x45
      // Deferred sense data (an earlier command's error) says what happened;
      // descriptor-format sense carries no table value: 250 (nothing set before).
      {4, 0x60, 0x00, 178, 0x71},
      {4, 0x60, 0x00, 178, 0xF1},
      {4, 0x60, 0x00, 250, 0x72},
      // 0x7F counts as fixed format; a pair of 00/00 translates to 0, so 250.
      {4, 0x15, 0x01, 10, 0x7F},
      {4, 0x00, 0x00, 250},
  };
  // Ranges: 80/0D to 80/14 map to 3201 to 3208 (for example 80/10 gives 3204), and 81/01 to 81/08
  // map to 201 to 208.
  for (BYTE q = 0x0D; q <= 0x14; ++q) cases.push_back({4, 0x80, q, 3201u + (q - 0x0D)});
  for (BYTE q = 0x01; q <= 0x08; ++q) cases.push_back({4, 0x81, q, 200u + q});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << int(c.key) << " " << std::hex << int(c.asc) << "/" << int(c.ascq)
                                    << " rc " << int(c.response));
    devsim::Fault fault;
    fault.action = devsim::FaultAction::sense;
    fault.opcode = SCSI_TEST_UNIT_READY;
    fault.key = c.key;
    fault.asc = c.asc;
    fault.ascq = c.ascq;
    fault.response_code = c.response;
    fault.flags = c.flags;
    unit.model.add_fault(fault);
    unit.model.clear_log();
    gErrorCode = 0;
    EXPECT_FALSE(io->TestUnitReady(0));
    EXPECT_EQ(gErrorCode, c.expected);
    const auto log = unit.model.command_log();
    // The failed TUR, then REQUEST SENSE (0x03) with an allocation length of 0x20 = 32 bytes.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].cdb, (Cdb{0x03, 0, 0, 0, 0x20}));
  }
  // A translation of 0 keeps an earlier code.
  devsim::Fault descriptor;
  // Descriptor-format sense (0x72) translates to 0. Because gErrorCode is already set, it is kept
  // instead of becoming 250.
  descriptor.opcode = SCSI_TEST_UNIT_READY;
  descriptor.response_code = 0x72;
  descriptor.key = 4;
  descriptor.asc = 0x44;
  unit.model.add_fault(descriptor);
  gErrorCode = kErrMultifeed;
  EXPECT_FALSE(io->TestUnitReady(0));
  EXPECT_EQ(gErrorCode, kErrMultifeed);
  // The fault fires once, so the next TUR succeeds.
  EXPECT_TRUE(io->TestUnitReady(0));
}

// A recovered error (sense key 1) ends a command that completed: it succeeds
// and leaves gErrorCode alone, unless its condition is one the driver acts on.
TEST_F(UsbTransportTest, RecoveredErrorCompletesTheCommand) {
  // gErrorCode is preset to 7 in each case to show whether the translation replaced it. Deferred
  // sense (0x71) translates to 0, so 7 survives even though the command fails.
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  struct Case {
    BYTE asc, ascq, response;
    BOOL result;
    DWORD code;
  } cases[] = {
      {0x00, 0x00, 0x70, TRUE, 7},
      {0x17, 0x01, 0x70, TRUE, 7},
      {0x00, 0x00, 0xF0, TRUE, 7},
      {0x80, 0x04, 0x70, FALSE, 184},
      {0x15, 0x01, 0x70, FALSE, 10},
      // Deferred: an earlier command recovered, this one did not run.
      {0x00, 0x00, 0x71, FALSE, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.asc) << "/" << int(c.ascq) << " rc " << int(c.response));
    devsim::Fault fault;
    fault.opcode = SCSI_READ10;
    fault.data_type = kDataTypeNvm;
    fault.key = 1;
    fault.asc = c.asc;
    fault.ascq = c.ascq;
    fault.response_code = c.response;
    unit.model.add_fault(fault);
    gErrorCode = 7;
    BYTE nvm[128] = {};
    EXPECT_EQ(io->SetReadCmd(kDataTypeNvm, nvm, 128, 0, kDefaultReadDtq, 0, 0, 1), c.result);
    EXPECT_EQ(gErrorCode, c.code);
  }
}

// ---- transfer failures, reset and removal ----

TEST_F(UsbTransportTest, FailedDataPhaseGives129AndClosesTheDevice) {
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  devsim::Fault fault;
  // The NVM READ fails in its data phase rather than with a status.
  fault.action = devsim::FaultAction::transfer;
  fault.opcode = SCSI_READ10;
  fault.data_type = kDataTypeNvm;
  unit.model.add_fault(fault);
  BYTE nvm[128];
  EXPECT_FALSE(io->SetReadCmd(kDataTypeNvm, nvm, 128, 0, kDefaultReadDtq, 0, 0, 1));
  // kErrNoDevice (129). The handle is closed, so the following TUR must open the device again and
  // succeed.
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  EXPECT_EQ(io->selected_entry()->Usb.hDevice, nullptr);
  EXPECT_TRUE(io->TestUnitReady(0));  // the next command runs on a fresh open
}

// A failed CDB write triggers a reset and one retry on the same selection, with no new probe; the
// log would otherwise show INQUIRY.
TEST_F(UsbTransportTest, FailedCommandWriteIsRetriedOnceAfterAResetWithoutNewProbe) {
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  devsim::Fault fault;
  fault.action = devsim::FaultAction::cdb_write;
  fault.opcode = SCSI_TEST_UNIT_READY;
  unit.model.add_fault(fault);
  unit.model.clear_log();
  EXPECT_TRUE(io->TestUnitReady(0));
  // The failed write, then the retried TUR; no INQUIRY of a new probe.
  const auto log = unit.model.command_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].fault.empty());
  EXPECT_EQ(log[1].opcode(), SCSI_TEST_UNIT_READY);
  EXPECT_TRUE(log[1].fault.empty());

  // Failing every time: one retry, then 129.
  fault.every = true;
  unit.model.add_fault(fault);
  EXPECT_FALSE(io->TestUnitReady(0));
  EXPECT_EQ(gErrorCode, kErrNoDevice);
}

TEST_F(UsbTransportTest, DeviceRemovedAfterEnumerationGives129) {
  InProcessUnit unit(kSerial1);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  // The unit stays in the transport's cache but no longer answers, so both the command and a reset
  // fail.
  unit.model.unplug();
  EXPECT_FALSE(io->TestUnitReady(0));
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  EXPECT_FALSE(CWinUSB::Reset());
}

// Two units of one model: the serial number picks the unit, and a reset
// stays on it.
TEST_F(UsbTransportTest, SameIdUnitsAreToldApartBySerial) {
  InProcessUnit first(kSerial1);
  InProcessUnit second(kSerial2);
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 2u);
  // Names are built as usb:0x<vendor>:0x<product>:<serial>, so two units with the same IDs differ
  // only in the serial.
  EXPECT_STREQ(list[0].Info.szDeviceName, "usb:0xf4a1:0xf900:HVN90001234");
  EXPECT_STREQ(list[1].Info.szDeviceName, "usb:0xf4a1:0xf900:HVN90005678");
  std::free(list);

  // The serial is matched without regard to case, and the device path is built with the lower-case
  // serial.
  DevInfoEx wanted = cmddriver::testing::selection_of("hvn90005678");  // case does not matter here
  CUSBobject* io = CUSBobject::InitializeDevice(&wanted);
  ASSERT_NE(io, nullptr);
  EXPECT_STREQ(gCurrentDevicePath, "usb#vid_f4a1&pid_f900#hvn90005678#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  devsim::Fault fault;
  fault.action = devsim::FaultAction::cdb_write;
  // The first command on the second unit fails its CDB write. Its retry must also land on that
  // unit, not on the first cache entry.
  second.model.add_fault(fault);
  first.model.clear_log();
  second.model.clear_log();
  EXPECT_TRUE(io->TestUnitReady(0));
  EXPECT_TRUE(first.model.command_log().empty());
  const auto log = second.model.command_log();
  ASSERT_EQ(log.size(), 2u);  // the failed write and its retry, both on this unit
  EXPECT_TRUE(log[1].fault.empty());
  EXPECT_STREQ(io->selected_entry()->devInfo.szSerialNumber, kSerial2);

  // Without a serial the first cache entry is taken.
  const DevInfoEx any = cmddriver::testing::selection_of("");
  // The same transport object is returned and is now pointed at the first cached unit.
  ASSERT_EQ(CUSBobject::InitializeDevice(&any), io);
  EXPECT_STREQ(io->selected_entry()->devInfo.szSerialNumber, kSerial1);
}

// ---- the enumeration probe ----

TEST_F(UsbTransportTest, ProbeFillsTheRecordFromInquiryAndNvram) {
  InProcessUnit unit(kSerial1);
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 1u);
  const DevInfo& info = list[0].Info;
  EXPECT_STREQ(info.szDeviceName, "usb:0xf4a1:0xf900:HVN90001234");
  EXPECT_STREQ(info.szVendorName, "Halvorn");
  EXPECT_STREQ(info.szModelName, "Pagemoor900");
  EXPECT_STREQ(info.szSerialNumber, kSerial1);
  EXPECT_EQ(info.ScannerType, 0x80);
  EXPECT_EQ(info.LinkType, LINK_USB);
  std::free(list);
  const std::vector<Cdb> probe = {
      {0x00}, {0x12, 0, 0, 0, 0x05}, {0x12, 0, 0, 0, 0xA0}, {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}};
  const auto log = unit.model.command_log();
  ASSERT_EQ(log.size(), probe.size());
  for (size_t i = 0; i < probe.size(); ++i) EXPECT_EQ(log[i].cdb, probe[i]);
  EXPECT_EQ(log[0].handle, log[3].handle);  // one open for the whole probe

  // The cache answers later calls without probing again.
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  EXPECT_EQ(count, 1u);
  std::free(list);
  EXPECT_EQ(unit.model.command_log().size(), probe.size());
}

// A unit attention at the probe's TUR ends the probe after REQUEST SENSE. The device is still
// listed, with no serial, and its names come from the driver's table rather than INQUIRY.
TEST_F(UsbTransportTest, UnitAttentionAtTheProbeStillListsTheDeviceWithoutSerial) {
  InProcessUnit unit(kSerial1);
  devsim::Fault attention;
  attention.opcode = SCSI_TEST_UNIT_READY;
  attention.key = 6;
  attention.asc = 0x29;
  unit.model.add_fault(attention);
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0].Info.szDeviceName, "usb:0xf4a1:0xf900");
  EXPECT_STREQ(list[0].Info.szSerialNumber, "");
  EXPECT_STREQ(list[0].Info.szVendorName, "Tarvo");  // the table's texts
  EXPECT_STREQ(list[0].Info.szModelName, "Pagemoor900");
  std::free(list);
  const auto log = unit.model.command_log();
  ASSERT_EQ(log.size(), 2u);  // TUR, then only the REQUEST SENSE
  EXPECT_EQ(log[1].opcode(), SCSI_REQUEST_SENSE);
}

TEST_F(UsbTransportTest, EmptyNvramSerialListsTheDeviceWithoutSuffix) {
  InProcessUnit unit(kSerial1);
  auto nvm = unit.model.nvm();
  // Zeroing this NVRAM byte is enough for the probe to read an empty serial. The name then loses
  // its suffix, while INQUIRY still supplies the vendor.
  nvm[46] = 0;
  unit.model.set_nvm(nvm);
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0].Info.szDeviceName, "usb:0xf4a1:0xf900");
  EXPECT_STREQ(list[0].Info.szSerialNumber, "");
  EXPECT_STREQ(list[0].Info.szVendorName, "Halvorn");
  std::free(list);
}

TEST_F(UsbTransportTest, ProbeTransferFailureLeavesTheDeviceOut) {
  InProcessUnit unit(kSerial1);
  devsim::Fault fault;
  fault.action = devsim::FaultAction::transfer;
  fault.opcode = SCSI_INQUIRY;
  unit.model.add_fault(fault);
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  // The call itself succeeds, but the unit whose INQUIRY transfer failed is left out, giving an
  // empty list with a null pointer.
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

// ---- against a running mk900-devsim ----

class EmulatorProcessTest : public UsbTransportTest {
 protected:
  void SetUp() override {
    UsbTransportTest::SetUp();
    // The emulator member is started during construction. A failed start stops the test before any
    // driver call.
    ASSERT_TRUE(emulator_.started());
  }
  devsim::testing::RunningEmulator emulator_{kSerial1};
};

TEST_F(EmulatorProcessTest, DeviceListSelectionAndFactoryFindTheMk900) {
  DevInfo* devices = nullptr;
  DWORD count = 0;
  // The public C API lists the device with the same record the transport's probe fills.
  ASSERT_TRUE(GetDeviceList(&devices, &count, 0));
  ASSERT_EQ(count, 1u);
  const DevInfo& info = devices[0];
  EXPECT_STREQ(info.szDeviceName, "usb:0xf4a1:0xf900:HVN90001234");
  EXPECT_STREQ(info.szVendorName, "Halvorn");
  EXPECT_STREQ(info.szModelName, "Pagemoor900");
  EXPECT_STREQ(info.szSerialNumber, kSerial1);
  EXPECT_EQ(info.Link.Usb.wVendorID, mk900::kVendorId);
  EXPECT_EQ(info.Link.Usb.wProductID, mk900::kProductId);
  EXPECT_EQ(info.LinkType, LINK_USB);
  EXPECT_EQ(info.ScannerType, 0x80);
  const std::string name = info.szDeviceName;
  DestroyDeviceList(devices);

  ASSERT_TRUE(SelectDevice(name.c_str()));
  CScanner* scanner = CScanner::GetScannerObject();
  ASSERT_NE(scanner, nullptr);
  // Selecting the device makes the factory create a CR2 for ASICtype 1.
  EXPECT_EQ(typeid(*scanner), typeid(CR2));
  EXPECT_EQ(pSelectedDevice.ASICtype, 1u);
  CIoObject* io = CIoObject::CreateIoObject(&pSelectedDevice);
  ASSERT_NE(io, nullptr);
  EXPECT_STREQ(io->GetIOTypeName(), "USB");
  // The device path equals the emulator's path without its first four characters.
  EXPECT_STREQ(gCurrentDevicePath, emulator_.path().substr(4).c_str());
  EXPECT_TRUE(io->TestUnitReady(0));
  CScanner::ReleaseScannerObject();
}

// Each process sends brackets of two commands; the emulator's log shows every
// bracket whole, never mixed with the other process's commands.
TEST_F(EmulatorProcessTest, TwoProcessesAreSerialisedByTheDeviceMutex) {
  // Added latency widens the gap between the two commands, so any interleaving between processes
  // would show in the log.
  ASSERT_EQ(emulator_.ctl("latency 20").exit_code, 0);
  CUSBobject* io = select(kSerial1);
  ASSERT_NE(io, nullptr);
  // The mutex is named by the device path, so both processes contend for the same one.
  const std::string mutex_name = gCurrentDevicePath;
  // Runs five brackets of TUR plus INQUIRY, each inside a CAccessCtrl scope. Return codes 1 to 3
  // tell which step failed.
  auto brackets = [&]() -> int {
    CAccessCtrl access;
    if (!access.InitialAccessCtrl(mutex_name.c_str())) return 1;
    BYTE inquiry[5];
    for (int i = 0; i < 5; ++i) {
      const CAccessCtrl::Scope bracket(access, "test");
      if (!bracket) return 2;
      if (!io->TestUnitReady(0) || !io->Inquiry(inquiry, 5, 0)) return 3;
    }
    return 0;
  };
  ASSERT_EQ(emulator_.ctl("log clear").exit_code, 0);
  // The forked child runs the same lambda with the io pointer inherited from the parent, while the
  // parent runs it concurrently.
  Child child(brackets);
  ASSERT_EQ(brackets(), 0);
  ASSERT_EQ(child.wait(), 0);

  std::istringstream log(emulator_.ctl("log").output);
  std::vector<std::pair<std::string, std::string>> commands;  // pid, opcode
  for (std::string line; std::getline(log, line);) {
    std::istringstream words(line);
    std::string word, pid, opcode;
    while (words >> word) {
      if (word == "pid") words >> pid;
      if (word == "cdb") words >> opcode;
    }
    if (!opcode.empty()) commands.emplace_back(pid, opcode);
  }
  // 2 processes × 5 brackets × 2 commands = 20.
  ASSERT_EQ(commands.size(), 20u);
  // Each even-odd pair must be a TUR (00) then an INQUIRY (12) from the same process.
  for (size_t i = 0; i < commands.size(); i += 2) {
    EXPECT_EQ(commands[i].second, "00") << i;
    EXPECT_EQ(commands[i + 1].second, "12") << i;
    EXPECT_EQ(commands[i].first, commands[i + 1].first) << "bracket at " << i << " was interleaved";
  }
}

TEST_F(EmulatorProcessTest, DeviceHeldByAnotherProcessesJobIsLeftOutOfTheList) {
  const std::string mutex_name = emulator_.path().substr(4);
  // Another holder keeps the job lock named by the device path, so the probe skips the unit. The
  // list call still succeeds, but with 0 devices and kErrBusy.
  const JobLockHolder holder(mutex_name);
  ASSERT_TRUE(holder.holding());
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(CUSBobject::GetDeviceList(&list, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(gErrorCode, kErrBusy);
  std::free(list);
}

}  // namespace
