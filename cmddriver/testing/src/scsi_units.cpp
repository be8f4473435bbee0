/*
 * Shared helpers for the SCSI-transport tests. They build options for simulated units with the
 * "scsi" profile and a pattern page, build sense faults, and start the driver on the unit named
 * "scsi:CORVANE:RS-270:" plus a serial. They also check the command log a transport leaves when
 * one of two units is scanned, for long reads, and for a page that ends early. The wide-page
 * checks need begin_wide_page first, which clears the unit's log so that only the reads that
 * follow are counted.
 */
#include "cmddriver/testing/scsi_units.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cmddriver/data_types.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"

namespace cmddriver::testing {

using Record = devsim::Mk900CommandRecord;

devsim::Mk900Options scsi_unit_options(std::string serial) {
  // The "scsi" profile's options are dereferenced directly, so that profile must exist.
  devsim::Mk900Options options = *devsim::mk900_unit_options("scsi");
  options.serial = std::move(serial);
  options.warm_up = std::chrono::milliseconds(0);
  options.page = devsim::PageKind::pattern;
  return options;
}

devsim::Fault sense_fault(BYTE opcode, BYTE response_code, BYTE key, BYTE asc) {
  devsim::Fault fault;
  fault.opcode = opcode;
  fault.response_code = response_code;
  fault.key = key;
  fault.asc = asc;
  return fault;
}

void start_scsi_unit(const char* serial) {
  const std::string name = std::string("scsi:CORVANE:RS-270:") + serial;
  ASSERT_TRUE(SelectDevice(name.c_str()));
  ASSERT_TRUE(InitializeDriver()) << gErrorCode;
  ASSERT_TRUE(InitializeScanner()) << gErrorCode;
}

// Both logs are cleared after the start, so the checks cover only the scan. The 200 by 100 grey
// page must give 20000 bytes, every command must go to the named unit, and the other unit must get
// none.
void expect_named_unit_scanned(devsim::Mk900& other, devsim::Mk900& named) {
  const std::string serial = named.options().serial;
  start_scsi_unit(serial.c_str());
  char operating[kSelectedDeviceSize] = {};
  ASSERT_TRUE(GetOperatingDeviceName(operating, sizeof operating));
  EXPECT_EQ(std::string(operating), "scsi:CORVANE:RS-270:" + serial);
  other.clear_log();
  named.clear_log();
  const ScanParam p = ScanParamBuilder().mode(kScanModeGray).area(200, 100, 300).build();
  EXPECT_EQ(scan_page(p, 100000).image.size(), 200u * 100u);
  EXPECT_TRUE(other.command_log().empty());
  const std::vector<Record> log = named.command_log();
  EXPECT_TRUE(
      std::any_of(log.begin(), log.end(), [](const Record& r) { return is_command(r, SCSI_READ10, kDataTypeImage); }));
}

void begin_wide_page(CIoObject* transport, devsim::Mk900& unit) {
  ASSERT_NE(transport, nullptr);
  // The page is 1000 pixels wide in colour, so one line is 3000 bytes.
  const ScanParam page = ScanParamBuilder().mode(kScanModeColor).area(1000, 200, 300).build();
  ASSERT_TRUE(transport->SetWin(&page, 0));
  ASSERT_TRUE(transport->ScanCmd(0));
  unit.clear_log();
}

void expect_long_transfer_requests(CIoObject* transport, devsim::Mk900& unit) {
  // A 200000-byte read must arrive as requests of 63000, 63000, 63000 and 11000 bytes (21, 21, 21
  // and 3 lines of 3000), all with the same CDB. The gamma send follows as one 256-byte request
  // and TEST UNIT READY with none.
  std::vector<BYTE> image(200000);
  ASSERT_TRUE(transport->SetReadCmd(kDataTypeImage, image.data(), 200000, 0, kDefaultReadDtq, 0, 0, 3000))
      << gErrorCode;
  BYTE gamma[256] = {};
  ASSERT_TRUE(transport->SendGamma(gamma, sizeof gamma, 1));
  ASSERT_TRUE(transport->TestUnitReady(0));
  const std::vector<Record> log = unit.command_log();
  ASSERT_EQ(log.size(), 6u);
  const uint32_t lengths[] = {63000, 63000, 63000, 11000, 256, 0};
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].transfer_length, lengths[i]) << i;
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(log[i].cdb, log[0].cdb);
  EXPECT_EQ(log[4].data_out.size(), 256u);
}

void expect_page_end_in_a_later_request(CIoObject* transport, devsim::Mk900& unit) {
  // The buffer is prefilled with 0xEE so the check on byte 149999 proves the data reached it.
  // gEOPTransfer is zeroed so the check sees only this call's count.
  std::vector<BYTE> image(250000, 0xEE);
  gEOPTransfer = 0;
  EXPECT_FALSE(transport->SetReadCmd(kDataTypeImage, image.data(), 250000, 0, kDefaultReadDtq, 0, 0, 70000));
  EXPECT_EQ(gErrorCode, kErrEndOfPage);
  EXPECT_EQ(gEOPTransfer, 150000u);
  const std::vector<Record> log = unit.command_log();
  ASSERT_EQ(log.size(), 3u);
  // Each of the three requests asks for 0xFFFF bytes, and the page ends within the third, after
  // 150000 bytes.
  for (const Record& r : log) EXPECT_EQ(r.transfer_length, 0xFFFFu);
  EXPECT_NE(image[150000 - 1], 0xEE);
}

}  // namespace cmddriver::testing
