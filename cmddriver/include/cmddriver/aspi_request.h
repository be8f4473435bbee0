// The ASPI layer as the ASPI transport uses it: the layer's library loaded
// from the system folder with its two entries, and one execute-command
// request to a target, waited for while the layer has it pending.
#pragma once

#include "cmddriver/io_object.h"
#include "cmddriver/transfer_cancel.h"
#include "platform/device/aspi.h"
#include "platform/module.h"
#include "platform/types.h"

namespace cmddriver {

// The longest wait for a request the layer answered pending, and for one
// the layer was asked to abort.
inline constexpr DWORD kAspiPendingWaitMs = 120000;
inline constexpr DWORD kAspiAbortWaitMs = 10000;

// The layer's library, loaded and bound; empty until a load succeeds.
class AspiLayer {
 public:
  // Loads "WNASPI32.DLL" (libwnaspi32.so) from the system folder, logging
  // its path, and binds SendASPI32Command, and GetASPI32SupportInfo too
  // when `with_support_info`. Null on success; otherwise the failing step's
  // text ("LoadLibrary" or "GetProcAddress"), the layer left empty.
  const char* load(bool with_support_info);
  void unload();

  bool loaded() const { return send_ != nullptr; }
  // Bound by a load with the support information.
  DWORD support_info() const { return support_info_ != nullptr ? support_info_() : 0; }
  platform::SendASPI32CommandFn* send() const { return send_; }

 private:
  platform::Module module_;
  platform::GetASPI32SupportInfoFn* support_info_ = nullptr;
  platform::SendASPI32CommandFn* send_ = nullptr;
};

// How one request ended: its final status (still ASPI_SS_PENDING when the
// layer never completed it), the host adapter's and the target's status,
// and the layer's sense bytes at the start of a zeroed 32-byte block.
struct AspiResult {
  BYTE status = platform::ASPI_SS_PENDING;
  BYTE ha_status = 0;
  BYTE target_status = 0;
  BYTE sense[kSenseSize] = {};

  bool succeeded() const { return status == platform::ASPI_SS_COMP; }
  // The sense holds a sense key, an ASC or an ASCQ.
  bool has_sense() const;
};

// One execute-command request through `send` (null: nothing is sent) to
// SCSI id `id` on host adapter `adapter`: the command block and a data
// phase of `length` bytes at `buffer` in `direction` (ASPI_SRB_DIR_IN,
// ASPI_SRB_DIR_OUT or ASPI_SRB_DIR_NONE). The request carries an event of
// its own, which a pending request is waited on for at most
// kAspiPendingWaitMs; then the layer is asked to abort it and it is waited
// on for kAspiAbortWaitMs more. With `cancel`, a cancel of the page aborts
// the request in progress, and a page already cancelled sends nothing (the
// result then shows no final status). Once this returns the layer no
// longer writes `buffer`, unless the layer never completed the request
// even when aborted (no final status either).
AspiResult SendAspiRequest(platform::SendASPI32CommandFn* send, BYTE adapter, BYTE id, const BYTE* cdb,
                           DWORD cdb_length, BYTE direction, void* buffer, DWORD length,
                           TransferCancel* cancel = nullptr);

}  // namespace cmddriver
