// The SCSI scanner class as the driver's platform object uses it: scanner
// nodes "\\.\Scanner0" to "\\.\Scanner999" opened by name (CreateFile, read
// and write, shared), the pass-through request and the scanner information
// request (DeviceIoControl) and close (CloseHandle). Errors are Windows error
// numbers.
//
// Nodes come from three backends: targets put behind the layer inside this
// process (InProcessScsiTarget), emulator processes registered in the root's
// run folder with their node number, and real scanners through the kernel's
// SCSI generic nodes (scsi_generic.h), numbered on the node numbers the
// others leave free.
//
// An ASPI target is a unit addressed by host adapter and SCSI id instead of
// a node: the ASPI layer (aspi.h) reaches it with open_aspi_target, and the
// scanner nodes never list it. In-process and emulator targets have this
// form too.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

// The pass-through request: in, a ScsiScanCmd; out, the data buffer (for
// both directions), as long as the transfer length.
inline constexpr DWORD IOCTL_SCSISCAN_CMD = 0x190012;
// The scanner information request: out, a ScsiScanInfo whose size the
// caller sets.
inline constexpr DWORD IOCTL_SCSISCAN_GET_INFO = 0x190022;

inline constexpr unsigned kMaxScsiScannerNode = 999;
inline constexpr size_t kScsiCdbSize = 16;
inline constexpr size_t kScsiSenseSize = 32;

// Request flags (SrbFlags).
inline constexpr DWORD SRB_FLAGS_DISABLE_SYNCH_TRANSFER = 0x08;
inline constexpr DWORD SRB_FLAGS_DATA_IN = 0x40;
inline constexpr DWORD SRB_FLAGS_DATA_OUT = 0x80;
// Request status (the byte SrbStatus points at); the two top bits are flags.
inline constexpr BYTE SRB_STATUS_SUCCESS = 0x01;
inline constexpr BYTE SRB_STATUS_ERROR = 0x04;
inline constexpr BYTE SRB_STATUS_AUTOSENSE_VALID = 0x80;
inline constexpr BYTE kSrbStatusMask = 0x3F;
// Target status bytes.
inline constexpr BYTE kScsiStatusGood = 0x00;
inline constexpr BYTE kScsiStatusCheckCondition = 0x02;

// The pass-through request record, in its 64-bit form.
struct ScsiScanCmd {
  DWORD Reserved1 = 0;
  DWORD Size = 0;  // sizeof(ScsiScanCmd)
  DWORD SrbFlags = 0;
  BYTE CdbLength = 0;
  BYTE SenseLength = 0;
  BYTE Reserved2 = 0;
  BYTE Reserved3 = 0;
  DWORD TransferLength = 0;
  BYTE Cdb[kScsiCdbSize] = {};
  BYTE* SrbStatus = nullptr;
  BYTE* SenseBuffer = nullptr;
};
static_assert(sizeof(ScsiScanCmd) == 56);
static_assert(offsetof(ScsiScanCmd, CdbLength) == 12 && offsetof(ScsiScanCmd, TransferLength) == 16);
static_assert(offsetof(ScsiScanCmd, Cdb) == 20 && offsetof(ScsiScanCmd, SrbStatus) == 40);
static_assert(offsetof(ScsiScanCmd, SenseBuffer) == 48);

// The scanner information record; the layer fills the logical unit number.
struct ScsiScanInfo {
  DWORD Size = 0;  // set by the caller: sizeof(ScsiScanInfo)
  BYTE Reserved1[6] = {};
  BYTE Lun = 0;
  BYTE Reserved2[133] = {};
};
static_assert(sizeof(ScsiScanInfo) == 144 && offsetof(ScsiScanInfo, Lun) == 10);

enum class ScsiDirection { none, in, out };

// One command as a backend runs it: the command block and the data phase in
// `direction`, whose length (the transfer length) is data.size().
struct ScsiCommand {
  std::span<const BYTE> cdb;
  ScsiDirection direction = ScsiDirection::none;
  std::span<BYTE> data;
};

// How the target ended the command.
struct ScsiOutcome {
  BYTE target_status = kScsiStatusGood;
  size_t transferred = 0;  // bytes of the data phase that moved
  std::array<BYTE, kScsiSenseSize> sense{};
};

// One open of a SCSI scanner as a backend serves it.
class ScsiConnection {
 public:
  virtual ~ScsiConnection() = default;
  // Runs the command whole. A command the target ended with a status is a
  // success with that status (and the sense of a CHECK CONDITION); a failure
  // of the transport is an error (ERROR_SEM_TIMEOUT when the target moved
  // nothing for `timeout`).
  virtual DWORD execute(const ScsiCommand& command, ScsiOutcome& outcome, std::chrono::milliseconds timeout) = 0;
  virtual BYTE logical_unit() = 0;
  // From another thread: ends the command in progress, and every later one,
  // with ERROR_OPERATION_ABORTED.
  virtual void cancel_io() = 0;
};

// Puts a SCSI scanner behind the layer inside this process only (tests):
// while the object lives, the node `node` opens through `open`, which may
// return null (then the open fails with ERROR_DEVICE_NOT_CONNECTED).
// An ASPI target's address.
struct AspiAddress {
  unsigned adapter = 0;  // 0..kMaxAspiAdapter
  unsigned id = 0;       // 0..kMaxAspiId
  friend auto operator<=>(const AspiAddress&, const AspiAddress&) = default;
};
inline constexpr unsigned kMaxAspiAdapter = 15;
inline constexpr unsigned kMaxAspiId = 7;

class InProcessScsiTarget {
 public:
  using Opener = std::function<std::unique_ptr<ScsiConnection>()>;

  InProcessScsiTarget(unsigned node, Opener open);
  // The same for the ASPI target at `address`.
  InProcessScsiTarget(AspiAddress address, Opener open);
  ~InProcessScsiTarget();
  InProcessScsiTarget(const InProcessScsiTarget&) = delete;
  InProcessScsiTarget& operator=(const InProcessScsiTarget&) = delete;

 private:
  uint64_t id_;
};

// "\\.\Scanner<node>".
std::string scsi_scanner_path(unsigned node);
// The node a path names: "\\.\Scanner" (without regard to case) and a
// decimal number 0..999 without leading zeros; std::nullopt otherwise.
std::optional<unsigned> parse_scsi_scanner_path(std::string_view path);

// "aspi:<adapter>:<id>", the name an emulator registers an ASPI target under.
std::string aspi_target_path(AspiAddress address);
// The address a path names: "aspi:", the adapter and the id in decimal
// without leading zeros, each in its range; std::nullopt otherwise.
std::optional<AspiAddress> parse_aspi_target_path(std::string_view path);
// The ASPI targets present (in-process and emulator ones), ordered by address.
std::vector<AspiAddress> list_aspi_targets();
// One open of the ASPI target at `address`: ERROR_FILE_NOT_FOUND when none
// is there, ERROR_DEVICE_NOT_CONNECTED when it is unplugged or refuses.
DWORD open_aspi_target(AspiAddress address, std::unique_ptr<ScsiConnection>& out);

class ScsiScannerDevice {
 public:
  // CreateFile(path, read/write, shared, existing). ERROR_FILE_NOT_FOUND
  // when no such node is present.
  static std::unique_ptr<ScsiScannerDevice> open(std::string_view path, DWORD& error);
  ~ScsiScannerDevice();
  ScsiScannerDevice(const ScsiScannerDevice&) = delete;
  ScsiScannerDevice& operator=(const ScsiScannerDevice&) = delete;

  // DeviceIoControl. IOCTL_SCSISCAN_CMD: `in` holds a ScsiScanCmd, `out` is
  // the data buffer; the request status byte gets SRB_STATUS_SUCCESS, or
  // SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID with the sense bytes for
  // a CHECK CONDITION; `returned` is the data phase's byte count. A record
  // that does not fit (size, lengths, flags, pointers) is
  // ERROR_INVALID_PARAMETER; a transport failure fails the call itself.
  // The request's no-progress deadline is io_watchdog().
  // IOCTL_SCSISCAN_GET_INFO: `out` holds a ScsiScanInfo whose Size the
  // caller set.
  DWORD io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned);
  // CancelIoEx, from any thread: the request in progress, and every later
  // one, fails with ERROR_OPERATION_ABORTED. The node opens again as usual.
  void cancel_io();

 private:
  explicit ScsiScannerDevice(std::unique_ptr<ScsiConnection> connection);
  DWORD pass_through(std::span<const BYTE> in, std::span<BYTE> out, DWORD& returned);

  std::unique_ptr<ScsiConnection> connection_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace platform
