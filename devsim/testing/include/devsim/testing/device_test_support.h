// Helpers for tests that talk to an emulated MK900 through the still-image
// layer: one command exchange as the driver frames it, and a running
// mk900-devsim program.
#pragma once

#include <string>
#include <vector>

#include "mk900/device_ids.h"
#include "platform/device/scsi_scanner.h"
#include "platform/device/still_image.h"
#include "platform/testing/program_run.h"
#include "platform/unix_socket.h"

namespace devsim::testing {

// Writes the 10-byte command block, reads `data_in` bytes (in as many reads
// as the device needs) and the status byte. Returns the data; `status` gets
// the status byte; false on any transfer failure.
bool exchange(platform::StillImageDevice& device, std::vector<BYTE> cdb, size_t data_in, std::vector<BYTE>& data,
              BYTE& status);
// INQUIRY of 160 bytes; true when the device answered with its profile.
bool inquiry_ok(platform::StillImageDevice& device);

using platform::testing::ProgramResult;
using platform::testing::run_program;

// An mk900-devsim started in the background for the test's root; stopped
// (and waited for) on destruction, or killed when it cannot be stopped by
// request (a test that took its status file away leaves it unlisted).
class RunningEmulator {
 public:
  explicit RunningEmulator(std::string serial = std::string(mk900::kSerialUnit1), std::vector<std::string> extra = {});
  ~RunningEmulator();
  RunningEmulator(const RunningEmulator&) = delete;
  RunningEmulator& operator=(const RunningEmulator&) = delete;

  bool started() const { return started_; }
  const std::string& path() const { return path_; }
  // The emulator's pid from its status file; 0 when not listed.
  int pid() const;
  ProgramResult ctl(const std::string& command) const;
  // Waits until the emulator's command log shows `seen` ("cdb 28 00 00" once
  // it sends image data, "fault stall" once it holds a command back); false
  // after 30 s.
  bool wait_for_log(const std::string& seen) const;

 private:
  // How the program's ctl and stop name this unit: its serial, its SCSI
  // scanner node or its ASPI target.
  std::vector<std::string> selector() const;

  std::string serial_;
  std::string path_;
  bool started_ = false;
  // The started process, held from its start on, so that a later process
  // given the same number is never the one killed.
  platform::UniqueFd process_;
};

}  // namespace devsim::testing
