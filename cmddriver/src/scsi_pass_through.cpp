/*
 * Sends one SCSI command through the platform's scanner ioctl and sizes the chunks of long
 * transfers. SendPassThrough fills the request with direction flags, a clamped command length and
 * pointers to the result's own status and sense buffers. It records the outcome as the last error.
 * PassThroughChunk chooses how many bytes each call may move.
 */
#include "cmddriver/scsi_pass_through.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace cmddriver {
namespace {

DWORD srb_flags(platform::ScsiDirection direction) {
  switch (direction) {
    case platform::ScsiDirection::in: return platform::SRB_FLAGS_DATA_IN | platform::SRB_FLAGS_DISABLE_SYNCH_TRANSFER;
    case platform::ScsiDirection::out: return platform::SRB_FLAGS_DATA_OUT | platform::SRB_FLAGS_DISABLE_SYNCH_TRANSFER;
    default: return platform::SRB_FLAGS_DISABLE_SYNCH_TRANSFER;
  }
}

}  // namespace

PassThroughResult SendPassThrough(HSCSIDEVICE device, const BYTE* cdb, DWORD cdb_length,
                                  platform::ScsiDirection direction, void* data, DWORD transfer_length) {
  PassThroughResult result;
  platform::ScsiScanCmd request;
  request.Size = sizeof request;
  request.SrbFlags = srb_flags(direction);
  // A command longer than the platform's CDB field is cut to kScsiCdbSize bytes.
  request.CdbLength = static_cast<BYTE>(std::min<DWORD>(cdb_length, platform::kScsiCdbSize));
  request.SenseLength = static_cast<BYTE>(kSenseSize);
  request.TransferLength = transfer_length;
  std::memcpy(request.Cdb, cdb, request.CdbLength);
  // Status and sense land inside result itself, so the returned value carries both.
  request.SrbStatus = &result.srb_status;
  request.SenseBuffer = result.sense;
  // A null handle fails with ERROR_INVALID_HANDLE and no call is made; returned keeps its initial
  // value.
  if (device == nullptr) {
    result.error = ERROR_INVALID_HANDLE;
  } else {
    result.error = device->io_control(platform::IOCTL_SCSISCAN_CMD,
                                      std::span<const BYTE>(reinterpret_cast<const BYTE*>(&request), sizeof request),
                                      std::span<BYTE>(static_cast<BYTE*>(data), transfer_length), result.returned);
  }
  platform::set_last_error(result.error);
  return result;
}

// Lengths up to the maximum go in one piece. Longer ones use the largest multiple of byte_align
// that fits: with a maximum of 65536 and an alignment of 3, 65536/3*3 = 65535. An alignment of 0
// counts as 1, and one above the maximum yields the maximum.
DWORD PassThroughChunk(DWORD length, DWORD byte_align) {
  if (length <= kMaxPassThroughTransfer) return length;
  const DWORD align = std::max<DWORD>(byte_align, 1);
  const DWORD multiple = kMaxPassThroughTransfer / align * align;
  return multiple != 0 ? multiple : kMaxPassThroughTransfer;
}

}  // namespace cmddriver
