/*
 * Drives one framed command exchange on a still-image handle and keeps an mk900-devsim daemon
 * running for a test's lifetime. exchange writes a zero-padded 10-byte command block, gathers the
 * data-in phase over as many reads as the device returns, then reads the one status byte, and
 * inquiry_ok builds on it. RunningEmulator starts the daemon, takes its interface path from the
 * first word the program prints, and opens a pidfd on it right away. ctl, wait_for_log and the
 * destructor all name the unit through selector, which picks the scanner, ASPI or serial form from
 * that path.
 */
#include "devsim/testing/device_test_support.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "platform/device/emulator_endpoint.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {

bool exchange(platform::StillImageDevice& device, std::vector<BYTE> cdb, size_t data_in, std::vector<BYTE>& data,
              BYTE& status) {
  // Shorter blocks are padded with zeros to the 10 bytes the write must carry; {0x00} becomes ten
  // zero bytes, a TEST UNIT READY.
  cdb.resize(10, 0);
  DWORD count = 0;
  if (device.write(cdb, count) != ERROR_SUCCESS || count != 10) return false;
  data.assign(data_in, 0);
  // done advances by each read's count, so 160 bytes delivered as 5 and then 155 end the loop
  // after two reads; a read that returns 0 bytes fails the exchange rather than looping forever.
  for (size_t done = 0; done < data_in; done += count) {
    if (device.read(std::span<BYTE>(data).subspan(done), count) != ERROR_SUCCESS || count == 0) return false;
  }
  // The status comes after the data as a separate one-byte read; any other count is a failure.
  return device.read(std::span<BYTE>(&status, 1), count) == ERROR_SUCCESS && count == 1;
}

bool inquiry_ok(platform::StillImageDevice& device) {
  std::vector<BYTE> data;
  BYTE status = 0xFF;
  // A 6-byte INQUIRY with allocation length 160, which exchange pads to ten bytes.
  if (!exchange(device, {0x12, 0, 0, 0, 160, 0}, 160, data, status)) return false;
  // Bytes 8 to 15 of INQUIRY data are the vendor field, compared with the eight-character text
  // including its trailing space.
  return status == 0 && std::string(data.begin() + 8, data.begin() + 16) == "HALVORN ";
}

RunningEmulator::RunningEmulator(std::string serial, std::vector<std::string> extra) : serial_(std::move(serial)) {
  std::vector<std::string> args{"--daemon", "--serial", serial_};
  args.insert(args.end(), extra.begin(), extra.end());
  ProgramResult result = run_program("mk900-devsim", args);
  started_ = result.exit_code == 0;
  // The daemon prints the interface path as its first whitespace-separated word.
  std::istringstream(result.output) >> path_;
  // p is 0 when the start failed or the unit is not listed; the open is then skipped, process_
  // stays invalid and the destructor sends no signal.
  if (const int p = started_ ? pid() : 0) process_.reset(static_cast<int>(::syscall(SYS_pidfd_open, p, 0)));
}

int RunningEmulator::pid() const {
  // Searches the still-image, SCSI scanner and ASPI listings in that order, matching on the
  // interface path, so the unit is found however it was attached.
  for (const auto& list : {platform::emulator::list_endpoints(), platform::emulator::list_scsi_endpoints(),
                           platform::emulator::list_aspi_endpoints()}) {
    for (const auto& endpoint : list) {
      if (endpoint.interface_path == path_) return endpoint.pid;
    }
  }
  return 0;
}

std::vector<std::string> RunningEmulator::selector() const {
  // A scanner node path becomes "scanner:N", an ASPI target path is passed as it stands, and any
  // other path falls back to the serial.
  if (const std::optional<unsigned> node = platform::parse_scsi_scanner_path(path_)) {
    return {"--scsi", "scanner:" + std::to_string(*node)};
  }
  if (platform::parse_aspi_target_path(path_)) return {"--scsi", path_};
  return {"--serial", serial_};
}

RunningEmulator::~RunningEmulator() {
  if (!started_) return;
  std::vector<std::string> stop{"stop"};
  for (std::string& word : selector()) stop.push_back(std::move(word));
  // Exit code 0 means the program stopped the unit; only otherwise is the kill tried.
  if (run_program("mk900-devsim", stop).exit_code == 0) return;
  // Not stopped by request (unlisted, or already gone): make sure nothing
  // is left.
  if (process_.valid()) ::syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0);
}

ProgramResult RunningEmulator::ctl(const std::string& command) const {
  std::vector<std::string> args{"ctl"};
  // The selector words sit between "ctl" and the command words, as in ctl --serial S press 2.
  for (std::string& word : selector()) args.push_back(std::move(word));
  std::istringstream words(command);
  // The command is split on whitespace, so each word becomes its own argument.
  for (std::string word; words >> word;) args.push_back(word);
  return run_program("mk900-devsim", args);
}

bool RunningEmulator::wait_for_log(const std::string& seen) const {
  // 600 polls 50 ms apart give the 30 s limit; each poll runs a full "ctl log" and searches its
  // output.
  for (int i = 0; i < 600; ++i) {
    if (ctl("log").output.find(seen) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace devsim::testing
