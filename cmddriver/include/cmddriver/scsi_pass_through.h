// One SCSI pass-through request on an open scanner node, as the platform
// object's enumeration and CSCSIobject send it: the request record with the
// command block, the direction and the transfer length, the data buffer as
// the call's output buffer, and the request status and 32-byte sense the
// call hands back.
#pragma once

#include "cmddriver/io_object.h"
#include "cmddriver/platform_object.h"
#include "platform/device/scsi_scanner.h"
#include "platform/types.h"

namespace cmddriver {

// The largest transfer of one request.
inline constexpr DWORD kMaxPassThroughTransfer = 0xFFFF;

struct PassThroughResult {
  DWORD error = ERROR_SUCCESS;  // the call's own failure, also the platform's last error
  BYTE srb_status = 0;
  DWORD returned = 0;
  BYTE sense[kSenseSize] = {};

  // Completed (the request status without its two flag bits is success)
  // with every byte of the transfer moved.
  bool succeeded(DWORD transfer_length) const {
    return error == ERROR_SUCCESS && (srb_status & platform::kSrbStatusMask) == platform::SRB_STATUS_SUCCESS &&
           returned == transfer_length;
  }
};

// Sends `cdb` with a data phase of `transfer_length` bytes at `data` in
// `direction` (none: no data, `transfer_length` 0).
PassThroughResult SendPassThrough(HSCSIDEVICE device, const BYTE* cdb, DWORD cdb_length,
                                  platform::ScsiDirection direction, void* data, DWORD transfer_length);

// Bytes per request of a transfer of `length` bytes split at multiples of
// `byte_align` (0 counts as 1): the whole length up to 0xFFFF; otherwise the
// largest multiple of `byte_align` not above 0xFFFF, or 0xFFFF when no
// multiple fits (a line longer than one request then spans requests).
DWORD PassThroughChunk(DWORD length, DWORD byte_align);

}  // namespace cmddriver
