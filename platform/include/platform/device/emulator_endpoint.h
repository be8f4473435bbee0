// How emulator processes make their devices visible: per device, in the
// root's run folder, a lock file the emulator holds for its life, a status
// file (interface path, pid, plugged or not), the device socket and the
// control socket, all named after the interface's instance:
//   stillimage-<instance>.lock / .status / .sock / .ctl
// and, for a unit attached as a SCSI scanner node "\\.\Scanner<N>",
//   scsiscanner-<N>.lock / .status / .sock / .ctl
// and, for a unit attached as the ASPI target "aspi:<adapter>:<id>",
//   aspitarget-<adapter>-<id>.lock / .status / .sock / .ctl
// A crashed emulator leaves files behind but not its lock, so it is not
// listed; the next emulator of the same instance clears them. The lock is
// its user's alone (0600): in a shared root only the root's owner runs
// emulators, and no member opens or holds a lock (the owner's emulator
// replaces one a member put under its name). The members list an emulator
// while the process that wrote its status file serves its control socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/scsi_scanner.h"
#include "platform/types.h"
#include "platform/unix_socket.h"

namespace platform::emulator {

struct Endpoint {
  std::string interface_path;
  pid_t pid = 0;
  bool present = true;  // false while the device is unplugged
  std::filesystem::path socket;
  std::filesystem::path control_socket;
};

// Emulators running under the current root, ordered by interface path.
std::vector<Endpoint> list_endpoints();
// Emulated SCSI scanner nodes running under the current root (the path is
// "\\.\Scanner<N>"), ordered by node number.
std::vector<Endpoint> list_scsi_endpoints();
// The emulated SCSI scanner node `node`, when one runs (a look at its own
// files only).
std::optional<Endpoint> find_scsi_endpoint(unsigned node);
// Emulated ASPI targets running under the current root (the path is
// "aspi:<adapter>:<id>"), ordered by address.
std::vector<Endpoint> list_aspi_endpoints();
// The emulated ASPI target at `address`, when one runs.
std::optional<Endpoint> find_aspi_endpoint(AspiAddress address);

// Opens `file`, the log in the run folder of an emulator started in the
// background, for appending, close-on-exec, never through a link: made
// 0600, or 0640 with the group in a shared root, whose members read it.
// Like the lock, it is the root's owner's: a file another user put under
// its name is replaced, and any other user gets ERROR_ACCESS_DENIED.
DWORD open_log(const std::filesystem::path& file, UniqueFd& out);

// The emulator side: claims the instance, then publishes its status.
class Registration {
 public:
  // ERROR_ALREADY_EXISTS when a live emulator holds the instance,
  // ERROR_ACCESS_DENIED when another user's lock is in its place and this
  // process may not replace it (it is not the root's owner),
  // ERROR_INVALID_NAME for a path that is neither a USB still-image path,
  // a SCSI scanner node nor an ASPI target.
  static DWORD create(std::string_view interface_path, std::unique_ptr<Registration>& out);
  // Removes the status file and the sockets, then releases the instance.
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const std::filesystem::path& socket_path() const { return socket_; }
  const std::filesystem::path& control_socket_path() const { return control_; }
  // Writes the status file (atomically replaced), which makes the device
  // visible to enumeration; its group and mode follow the root's sharing as
  // it is at this moment, which may have changed since the emulator began.
  DWORD publish(bool present);

 private:
  Registration(std::string path, std::filesystem::path base, UniqueFd lock);

  std::string path_;
  std::filesystem::path lock_path_, status_, socket_, control_;
  UniqueFd lock_;
};

}  // namespace platform::emulator
