// Faults that tests inject into the MK900 model. A fault matches commands by
// opcode (and READ/SEND data type); it fires at the nth matching command and
// then retires, or keeps firing on every later match. Clearing the faults
// lets the commands a hold fault keeps waiting answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace devsim {

enum class FaultAction {
  sense,           // CHECK CONDITION with the given sense (data phase zero-filled, command not executed;
                   // a recovered error, key 1, executes the command and delivers its data)
  transfer,        // the data phase (or the status, without one) fails on the bulk pipe
  cdb_write,       // the bulk write of the command block fails; the command is dropped
  stall,           // the command is taken but nothing comes back (the host read times out)
  hold,            // the command runs, but its answer comes only once the faults are cleared
  unplug,          // the device is removed when the command arrives
  short_page,      // at SCAN: the page holds only `lines` lines and ends with 80/04
  eop_zero_count,  // at an image READ: zero data and 80/04 with a valid count of 0
};

struct Fault {
  FaultAction action = FaultAction::sense;
  std::optional<BYTE> opcode;     // none: any command
  std::optional<BYTE> data_type;  // READ/SEND data type (CDB byte 2); none: any
  uint32_t nth = 1;               // fires at the nth matching command
  bool every = false;             // and on every match after it
  // sense
  BYTE key = 0;
  BYTE asc = 0;
  BYTE ascq = 0;
  BYTE response_code = 0x70;
  BYTE flags = 0;  // high nibble of sense byte 2 (0x40 gives the "0x45" form with key 5)
  // The command runs and delivers its data; the sense comes with its status
  // (with the valid count of an end of page the command reached).
  bool with_data = false;
  // short_page
  uint32_t lines = 0;
  // eop_zero_count: on a two-sided page whose rear follows its front, only
  // the front ends there; the next READ starts the rear.
  bool side = false;
};

// Parses the control form, e.g. "sense 4 60 00 at 1b", "transfer at 28:00 nth 3",
// "short 3000", "sense 6 29 00 at 00", "sense 5 0 0 flags 40 every",
// "sense 0 80 05 at 28:00 nth 2 data", "eop-zero at 28:00 nth 2 side".
// Hex for sense bytes, opcodes and data types; decimal for nth and lines.
std::optional<Fault> parse_fault(std::string_view text, std::string& error);
// One-line description in the same form.
std::string describe_fault(const Fault& fault);

}  // namespace devsim
