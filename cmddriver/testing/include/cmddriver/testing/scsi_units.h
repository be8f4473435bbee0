// What the tests of the SCSI transports (pass-through and ASPI) share: the
// MK900 unit attached as a SCSI target, a connection wrapper that watches or
// changes its requests, and the checks of how a transport splits long
// transfers over the requests it sends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmddriver/io_object.h"
#include "devsim/mk900.h"
#include "platform/device/scsi_scanner.h"

namespace cmddriver::testing {

// An MK900 with the SCSI profile and `serial`, its lamp warm at once, the
// pattern page on its flatbed.
devsim::Mk900Options scsi_unit_options(std::string serial);

// A connection that hands every request to the one it wraps; a test
// overrides what it watches or changes.
class ForwardingScsiConnection : public platform::ScsiConnection {
 public:
  explicit ForwardingScsiConnection(std::unique_ptr<platform::ScsiConnection> inner) : inner_(std::move(inner)) {}
  DWORD execute(const platform::ScsiCommand& command, platform::ScsiOutcome& outcome,
                std::chrono::milliseconds timeout) override {
    return inner_->execute(command, outcome, timeout);
  }
  BYTE logical_unit() override { return inner_->logical_unit(); }
  void cancel_io() override { inner_->cancel_io(); }

 private:
  std::unique_ptr<platform::ScsiConnection> inner_;
};

// A CHECK CONDITION with fixed-format sense (response code, key, ASC) on
// the next command `opcode`.
devsim::Fault sense_fault(BYTE opcode, BYTE response_code, BYTE key, BYTE asc);

// Selects the SCSI-attached unit with `serial` through the C API and starts
// the driver and the scanner on it.
void start_scsi_unit(const char* serial);

// Of two units of one model, the second (`named`) selected by its name
// through the C API is the one the driver runs on: it is the operating
// device and a page is read from it, nothing from `other`.
void expect_named_unit_scanned(devsim::Mk900& other, devsim::Mk900& named);

// Begins an image page of 1000 x 200 colour pixels at 300 dpi (lines of
// 3000 bytes) on `transport`; the unit's log then starts empty.
void begin_wide_page(CIoObject* transport, devsim::Mk900& unit);

// On a begun page: a 200000-byte image READ with a byte alignment of 3000
// reaches the unit as requests of 63000 bytes and one of 11000, each with
// the same command block; a SEND and a command without data as one request
// each.
void expect_long_transfer_requests(CIoObject* transport, devsim::Mk900& unit);

// On a begun page that holds 50 lines: a READ of 250000 bytes with a byte
// alignment of 70000 goes in requests of 0xFFFF bytes; the page ends in the
// third with every one of its 150000 bytes delivered and counted.
void expect_page_end_in_a_later_request(CIoObject* transport, devsim::Mk900& unit);

}  // namespace cmddriver::testing
