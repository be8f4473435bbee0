// Serves one device model to other processes: the device socket (one
// connection per open of the device, or per series of opens when the client
// releases it and opens it again; see platform/emulator_protocol.h) and
// the control socket (text commands for DeviceModel::control, taken from
// the emulator's own user only, as the socket's peer credentials say). A thread per
// connection (a small stack); at most 64 device connections at once, more
// are turned away (and every new one while the model says to refuse them). An idle connection's thread sleeps until its
// client asks something or hangs up (one thread watches every connection's socket). A malformed or truncated frame ends
// that connection only.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devsim/device_model.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/unix_socket.h"

namespace devsim {

// A control reply that starts with this text reports a failed command.
inline constexpr std::string_view kControlErrorPrefix = "error";
// What a control connection of another user than the emulator's is told,
// after the error prefix, before it is closed: only the emulator's user
// controls the unit (or stops it); the others scan.
inline constexpr std::string_view kOwnUserOnly = "only the user who runs the emulator may control it";

class DeviceServer {
 public:
  // Listens on the registration's sockets and publishes the device.
  static DWORD start(DeviceModel& model, platform::emulator::Registration& registration,
                     std::unique_ptr<DeviceServer>& out);
  // Stops accepting, ends every connection and joins all threads.
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

 private:
  struct Connection;
  DeviceServer(DeviceModel& model, platform::emulator::Registration& registration);
  void accept_loop();
  void accept_on(int listener, bool control);
  // Wakes the accept loop (a connection ended, or the server stops).
  void ring();
  static void* serve(void* connection);
  void serve_device(Connection& connection);
  void serve_scsi(Connection& connection, const platform::emulator::ScsiRequest& request, uint32_t client_pid,
                  std::vector<BYTE>& buffer);
  void serve_control(Connection& connection);
  void reap(bool all);
  // Writes the model's presence into every device connection's channel and
  // into the run folder's status file when it changed since last shown: a
  // removal inside a transfer reaches device monitors too.
  void show_presence();
  // Writes the model's presence into the run folder's status file; the
  // caller holds mutex_.
  void publish_presence();

  DeviceModel& model_;
  platform::emulator::Registration& registration_;
  platform::UniqueFd device_listener_, control_listener_, wake_read_, wake_write_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards connections_, shown_present_ and publishing
  std::list<std::unique_ptr<Connection>> connections_;
  bool shown_present_ = false;
  std::thread acceptor_;
};

}  // namespace devsim
