/*
 * Opens SCSI scanners by path and serves their scanner ioctls. A path is either a "\\.\Scanner<N>"
 * node or an "aspi:<adapter>:<id>" target. Opening tries the in-process, emulator and generic
 * backends in that order, and the first answer other than ERROR_FILE_NOT_FOUND decides the result.
 * ScsiScannerDevice validates each pass-through request, runs it on its connection with the
 * io_watchdog time-out, and writes back the SRB status, the sense data and the byte count. After
 * cancel_io, later calls, and a call in flight that fails, report ERROR_OPERATION_ABORTED.
 */
#include "platform/device/scsi_scanner.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/device/still_image.h"
#include "scsi_scanner_backend.h"

namespace platform {
namespace {

using detail::ScsiScannerBackend;

constexpr std::string_view kNodePrefix = "\\\\.\\Scanner";
constexpr std::string_view kAspiPrefix = "aspi:";

// A decimal number without leading zeros, at most `max`.
std::optional<unsigned> parse_decimal(std::string_view digits, unsigned max) {
  // At most three digits are accepted, and "0" is allowed but "07" is not, so each number has a
  // single spelling. For example, "12" with max 15 gives 12, and "16" gives std::nullopt.
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// The numbered backends first: the generic nodes take the numbers they leave free.
std::array<ScsiScannerBackend*, 3> backends() {
  // The order matters, because the generic backend numbers its nodes from what the two before it
  // list.
  return {&detail::scsi_in_process_backend(), &detail::scsi_emulator_backend(), &detail::scsi_generic_backend()};
}

ScsiDirection direction_of(DWORD srb_flags) {
  // If both direction bits are set, the default gives none; pass_through rejects that case before
  // relying on it.
  switch (srb_flags & (SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT)) {
    case SRB_FLAGS_DATA_IN: return ScsiDirection::in;
    case SRB_FLAGS_DATA_OUT: return ScsiDirection::out;
    default: return ScsiDirection::none;
  }
}

}  // namespace

std::string scsi_scanner_path(unsigned node) {
  char path[32];
  // For example, node 3 gives "\\.\Scanner3".
  std::snprintf(path, sizeof path, "%.*s%u", static_cast<int>(kNodePrefix.size()), kNodePrefix.data(), node);
  return path;
}

std::optional<unsigned> parse_scsi_scanner_path(std::string_view path) {
  // The prefix is matched without regard to case, and at least one character must follow it.
  if (path.size() <= kNodePrefix.size() || strncasecmp(path.data(), kNodePrefix.data(), kNodePrefix.size()) != 0) {
    return std::nullopt;
  }
  return parse_decimal(path.substr(kNodePrefix.size()), kMaxScsiScannerNode);
}

std::string aspi_target_path(AspiAddress address) {
  return std::string(kAspiPrefix) + std::to_string(address.adapter) + ":" + std::to_string(address.id);
}

std::optional<AspiAddress> parse_aspi_target_path(std::string_view path) {
  if (!path.starts_with(kAspiPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kAspiPrefix.size());
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> adapter = parse_decimal(rest.substr(0, colon), kMaxAspiAdapter);
  const std::optional<unsigned> id = parse_decimal(rest.substr(colon + 1), kMaxAspiId);
  if (!adapter || !id) return std::nullopt;
  return AspiAddress{*adapter, *id};
}

std::vector<AspiAddress> list_aspi_targets() {
  std::vector<AspiAddress> targets;
  for (ScsiScannerBackend* backend : backends()) backend->list_aspi(targets);
  std::sort(targets.begin(), targets.end());
  // Sorting and unique drop an address reported by more than one backend.
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

DWORD open_aspi_target(AspiAddress address, std::unique_ptr<ScsiConnection>& out) {
  for (ScsiScannerBackend* backend : backends()) {
    const DWORD result = backend->open_aspi(address, out);
    // A backend's failure other than not-found ends the search, just as its success does.
    if (result != ERROR_FILE_NOT_FOUND) return result;
  }
  return ERROR_FILE_NOT_FOUND;
}

ScsiScannerDevice::ScsiScannerDevice(std::unique_ptr<ScsiConnection> connection) : connection_(std::move(connection)) {}

ScsiScannerDevice::~ScsiScannerDevice() = default;

std::unique_ptr<ScsiScannerDevice> ScsiScannerDevice::open(std::string_view path, DWORD& error) {
  // The result stays ERROR_FILE_NOT_FOUND unless some backend claims the node.
  error = ERROR_FILE_NOT_FOUND;
  const std::optional<unsigned> node = parse_scsi_scanner_path(path);
  if (!node) return nullptr;
  for (ScsiScannerBackend* backend : backends()) {
    std::unique_ptr<ScsiConnection> connection;
    const DWORD result = backend->open(*node, connection);
    if (result == ERROR_FILE_NOT_FOUND) continue;
    error = result;
    if (result != ERROR_SUCCESS) return nullptr;
    return std::unique_ptr<ScsiScannerDevice>(new ScsiScannerDevice(std::move(connection)));
  }
  return nullptr;
}

void ScsiScannerDevice::cancel_io() {
  // The flag is set before the connection is cancelled, so a failing execute in flight reports the
  // abort.
  cancelled_ = true;
  connection_->cancel_io();
}

DWORD ScsiScannerDevice::io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned) {
  returned = 0;
  if (cancelled_) return ERROR_OPERATION_ABORTED;
  switch (code) {
    case IOCTL_SCSISCAN_CMD: return pass_through(in, out, returned);
    case IOCTL_SCSISCAN_GET_INFO: {
      ScsiScanInfo info;
      if (out.size() < sizeof info) return ERROR_INSUFFICIENT_BUFFER;
      // The caller's Size field is read from the output buffer. Only Lun is filled in; the other
      // fields keep the caller's values.
      std::memcpy(&info, out.data(), sizeof info);
      if (info.Size != sizeof info) return ERROR_INVALID_PARAMETER;
      info.Lun = connection_->logical_unit();
      std::memcpy(out.data(), &info, sizeof info);
      returned = sizeof info;
      return ERROR_SUCCESS;
    }
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD ScsiScannerDevice::pass_through(std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned) {
  ScsiScanCmd request;
  if (in.size() != sizeof request) return ERROR_INVALID_PARAMETER;
  std::memcpy(&request, in.data(), sizeof request);
  const ScsiDirection direction = direction_of(request.SrbFlags);
  // The output buffer serves both directions: out data is read from it and in data is written into
  // it, so TransferLength is bounded by its size.
  if (request.Size != sizeof request || request.CdbLength == 0 || request.CdbLength > kScsiCdbSize ||
      request.SenseLength > kScsiSenseSize || request.SrbStatus == nullptr ||
      (request.SenseLength != 0 && request.SenseBuffer == nullptr) ||
      (request.SrbFlags & SRB_FLAGS_DATA_IN && request.SrbFlags & SRB_FLAGS_DATA_OUT) ||
      request.TransferLength > out.size() || (direction == ScsiDirection::none && request.TransferLength != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  const ScsiCommand command{std::span<const BYTE>(request.Cdb, request.CdbLength), direction,
                            out.first(request.TransferLength)};
  ScsiOutcome outcome;
  if (const DWORD error = connection_->execute(command, outcome, io_watchdog())) {
    // A failure after cancel_io is reported as ERROR_OPERATION_ABORTED, whatever the connection
    // returned.
    return cancelled_ ? ERROR_OPERATION_ABORTED : error;
  }
  if (outcome.target_status == kScsiStatusGood) {
    *request.SrbStatus = SRB_STATUS_SUCCESS;
  } else if (outcome.target_status == kScsiStatusCheckCondition) {
    *request.SrbStatus = SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
    // On a check condition, SenseLength bytes of the outcome's sense are copied to the caller's
    // buffer.
    std::memcpy(request.SenseBuffer, outcome.sense.data(), request.SenseLength);
  } else {
    *request.SrbStatus = SRB_STATUS_ERROR;
  }
  // The reported count never exceeds the transfer length that was asked for.
  returned = static_cast<DWORD>(std::min<size_t>(outcome.transferred, request.TransferLength));
  return ERROR_SUCCESS;
}

}  // namespace platform
