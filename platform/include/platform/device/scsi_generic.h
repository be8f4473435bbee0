// The backend of the SCSI scanner class for real scanners on Linux: SG_IO
// requests on the kernel's SCSI generic nodes ("sg<N>" character devices of
// the SCSI generic major). It lists only scanners (peripheral type 6) whose
// INQUIRY vendor and product texts are those of a model the command driver
// accepts (set_scsi_scanner_models), numbered in the kernel's node order on
// the scanner node numbers the other backends leave free. Listing sends
// nothing but a standard INQUIRY to each node; nothing else ever reaches a
// device it does not list. A request in progress ends only when the kernel
// ends it (at the no-progress deadline): a cancel refuses every later one.
//
// What is here beside the backend are its rules as functions, so that they
// are checked without hardware.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/scsi_scanner.h"
#include "platform/types.h"

namespace platform::scsi_generic {

// Where the nodes are looked for: $MK900_SCSI_GENERIC_DIR when it is set,
// else the kernel's device folder.
std::filesystem::path node_folder();

// The kernel's number of a node named "sg<N>"; std::nullopt for any other name.
std::optional<unsigned> sg_number(std::string_view name);

// `count` scanner node numbers (0..999) that `taken` leaves free, lowest
// first; fewer when the numbers run out.
std::vector<unsigned> free_nodes(std::span<const unsigned> taken, size_t count);

// The INQUIRY texts of a model the command driver accepts over SCSI.
struct ScsiModel {
  std::string vendor;
  std::string product;
};
// Replaces the accepted models (the command driver's device table).
void set_scsi_scanner_models(std::vector<ScsiModel> models);
// INQUIRY data of a scanner (peripheral type 6, qualifier 0) whose vendor
// (bytes 8-15) and product (bytes 16-31) texts, without trailing blanks,
// equal those of one of `models` without regard to case.
bool is_listed_scanner(std::span<const BYTE> inquiry, std::span<const ScsiModel> models);

// The kernel request's fields the backend sets and reads back.
enum class KernelDirection { none, to_device, from_device };
struct KernelRequest {
  KernelDirection direction = KernelDirection::none;
  unsigned cdb_length = 0;
  unsigned sense_length = 0;
  unsigned transfer_length = 0;
  unsigned timeout_ms = 0;
  // Filled by the kernel.
  BYTE status = 0;  // the target's status byte
  WORD host_status = 0;
  WORD driver_status = 0;
  BYTE sense_written = 0;
  int residual = 0;
};
// The request for `command` with the no-progress deadline `timeout`.
KernelRequest to_kernel(const ScsiCommand& command, std::chrono::milliseconds timeout);
// What a request the kernel completed comes to: the outcome, or the
// transport's failure (ERROR_SEM_TIMEOUT for the deadline).
DWORD from_kernel(const KernelRequest& done, std::span<const BYTE> sense, ScsiOutcome& outcome);

}  // namespace platform::scsi_generic
