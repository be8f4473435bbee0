// One open of the MK900: the bulk framing of the command protocol (10-byte
// command block, one data phase at the full length, status byte) and the
// button wait, over the shared device state.
#pragma once

#include <memory>

#include "device.h"

namespace devsim {

class Handle final : public DeviceHandle {
 public:
  Handle(std::shared_ptr<Device> device, std::shared_ptr<HandleLink> link);
  ~Handle() override;

  DWORD bulk_write(std::span<const BYTE> data) override;
  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override;
  bool ready_transfer(std::span<BYTE> buffer, size_t& received) override;
  bool in_command() override;
  DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override;
  void cancel_event_wait() override;
  void give_back_event(const std::array<BYTE, 8>& event) override;
  void cancel_io() override;
  DWORD scsi_command(const platform::ScsiCommand& command, platform::ScsiOutcome& outcome,
                     std::chrono::milliseconds timeout) override;

 private:
  enum class Phase { command, data_out, data_in, status };
  using Clock = std::chrono::steady_clock;

  // With the link's mutex held:
  DWORD take(std::span<const BYTE>& data);  // consumes bytes of the current phase
  void run_command();
  bool answered() const { return phase_ == Phase::data_in || phase_ == Phase::status; }
  DWORD transfer(std::span<BYTE> buffer, size_t& received);  // of an answer that neither stalls nor fails
  size_t produce(BYTE* out, size_t size);                    // bytes of the data-in phase
  void reset_exchange();
  void end_turn();         // lets other opens' commands run
  DWORD cancelled_read();  // drops the exchange a cancel ended
  // Holds a stalled transfer until the deadline, a cancel or a removal.
  DWORD stall(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
  // Waits while a hold keeps the answer back: ERROR_SUCCESS once the faults
  // are cleared; ERROR_SEM_TIMEOUT at the deadline with the answer still
  // kept; a cancel drops the exchange.
  DWORD await_release(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);

  std::shared_ptr<Device> device_;
  std::shared_ptr<HandleLink> link_;
  Phase phase_ = Phase::command;
  bool has_turn_ = false;
  Cdb cdb_{};
  size_t cdb_fill_ = 0;
  std::vector<BYTE> data_out_;
  uint32_t data_out_expected_ = 0;
  std::optional<Fault> fault_;
  Answer answer_;
  uint32_t in_pos_ = 0;
  std::vector<BYTE> line_;            // one image line for reads that end inside it
  uint64_t line_index_ = UINT64_MAX;  // which page line line_ holds
  Clock::time_point pace_start_;
  uint64_t paced_bytes_ = 0;
};

}  // namespace devsim
