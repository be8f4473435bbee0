#include "devsim/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/model_connection.h"
#include "devsim/scsi_attachment.h"
#include "platform/device/emulator_channel.h"
#include "platform/device/emulator_protocol.h"
#include "platform/system_root.h"
#include "platform/unix_socket.h"

namespace devsim {
namespace emu = platform::emulator;
namespace {

// Blocking model calls are cut in slices so that a hang-up of the client or
// a server stop is noticed while the device has nothing to say.
constexpr std::chrono::milliseconds kSlice{200};
// Connections served at once, of each kind, and of one user over both
// kinds: one more device connection is turned away with ERROR_BUSY, one more
// control connection is closed unserved. One user's idle connections thus
// leave room for the other users of a shared root. The root's owner and the
// administrator, whose scanner service holds the connections of all its
// clients, have no bound of their own.
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxConnectionsPerUser = 16;

// A connection's thread runs the model's calls, which keep their data on the
// heap; the sanitizers' frames need more room. GCC names the sanitizers by
// macros, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DEVSIM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DEVSIM_SANITIZED 1
#endif
#endif
#ifdef DEVSIM_SANITIZED
constexpr size_t kConnectionStack = size_t{4} << 20;
#else
constexpr size_t kConnectionStack = size_t{512} << 10;
#endif

std::chrono::milliseconds from_wire(uint32_t ms) {
  return ms == emu::kNoTimeout ? platform::kNoIoTimeout : std::chrono::milliseconds(ms);
}

uint32_t peer_pid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return 0;
  return static_cast<uint32_t>(cred.pid);
}

// Runs `step(slice)` until it answers something other than a time-out, the
// total time-out passes, or the connection is abandoned (the peer or the
// server went away).
template <typename Step>
DWORD in_slices(const std::atomic<bool>& abandoned, std::chrono::milliseconds timeout, Step step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ERROR_SEM_TIMEOUT;
    DWORD error = step(std::min(left, kSlice));
    if (error != ERROR_SEM_TIMEOUT) return error;
    if (abandoned) return ERROR_OPERATION_ABORTED;
  }
}

// The reply flag that tells the client whether its device open is inside a
// command, and so must be released as soon as it is closed.
uint32_t command_flags(ModelConnection* device) { return device && device->in_command() ? emu::kInCommand : 0; }

// Makes the transfers `device` has ready at once into `buffer` from `at` on,
// each after its length (as decode_ahead reads them), and returns them.
std::span<const BYTE> read_ahead(ModelConnection& device, std::vector<BYTE>& buffer, size_t at) {
  if (buffer.size() < at + emu::kMaxAhead) buffer.resize(at + emu::kMaxAhead);
  const size_t limit = at + emu::kMaxAhead;
  size_t end = at;
  for (size_t i = 0; i < emu::kMaxAheadTransfers && limit - end > emu::kAheadLengthSize; ++i) {
    BYTE* length = buffer.data() + end;
    size_t received = 0;
    const std::span<BYTE> room(length + emu::kAheadLengthSize, limit - end - emu::kAheadLengthSize);
    if (!device.ready_transfer(room, received) || received == 0) break;
    emu::write_be32(length, static_cast<uint32_t>(received));
    end += emu::kAheadLengthSize + received;
  }
  return {buffer.data() + at, end - at};
}

}  // namespace

struct DeviceServer::Connection {
  platform::UniqueFd fd;
  uint32_t uid = 0;  // the client's user
  bool control = false;
  std::unique_ptr<emu::Channel> channel;  // a device connection's
  platform::UniqueFd shared;              // the channel, until passed to the client
  std::atomic<bool> abandoned{false};     // the client hung up or the server stops
  // The model connection while it waits for a button event, so that a
  // hang-up ends the wait at once: a wait left running would take the next
  // press and answer it to nobody.
  std::mutex wait_mutex;
  ModelConnection* waiting = nullptr;

  std::atomic<bool> done{false};
  // The open of a unit attached as a SCSI scanner node, whose request in
  // progress an abandon ends (a pass-through request is not served in slices).
  std::mutex scsi_mutex;
  std::unique_ptr<platform::ScsiConnection> scsi;

  // Marks the connection abandoned and ends what its thread waits for.
  void abandon() {
    abandoned = true;
    {
      std::lock_guard lock(wait_mutex);
      if (waiting) waiting->cancel_event_wait();
    }
    if (channel) channel->wake();
    std::lock_guard lock(scsi_mutex);
    if (scsi) scsi->cancel_io();
  }
  DeviceServer* server = nullptr;
  pthread_t thread{};
};

DeviceServer::DeviceServer(DeviceModel& model, emu::Registration& registration)
    : model_(model), registration_(registration) {}

DWORD DeviceServer::start(DeviceModel& model, emu::Registration& registration, std::unique_ptr<DeviceServer>& out) {
  std::unique_ptr<DeviceServer> server(new DeviceServer(model, registration));
  if (DWORD error = platform::listen_unix(registration.socket_path(), server->device_listener_)) return error;
  if (DWORD error = platform::listen_unix(registration.control_socket_path(), server->control_listener_)) return error;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return platform::win32_error_from_errno(errno);
  server->wake_read_.reset(pipe_fds[0]);
  server->wake_write_.reset(pipe_fds[1]);
  if (DWORD error = registration.publish(model.plugged())) return error;
  server->shown_present_ = model.plugged();
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  out = std::move(server);
  return ERROR_SUCCESS;
}

DeviceServer::~DeviceServer() {
  stopping_ = true;
  if (acceptor_.joinable()) {
    ring();
    acceptor_.join();
  }
  reap(true);
}

void DeviceServer::ring() {
  BYTE wake = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &wake, 1);
}

// Waits for new connections and for the hang-up of the device connections,
// which it passes on to their threads: a connection costs nothing while its
// client is idle.
void DeviceServer::accept_loop() {
  std::vector<pollfd> fds;
  std::vector<Connection*> watched;
  while (!stopping_) {
    fds = {{device_listener_.get(), POLLIN, 0}, {control_listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    watched.clear();
    {
      std::lock_guard lock(mutex_);
      for (auto& c : connections_) {
        if (c->control || c->abandoned) continue;
        // Anything from the client but its hang-up is out of protocol too.
        fds.push_back({c->fd.get(), POLLIN | POLLRDHUP, 0});
        watched.push_back(c.get());
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[2].revents & POLLIN) {
      BYTE drained[64];
      [[maybe_unused]] ssize_t n = ::read(wake_read_.get(), drained, sizeof drained);
    }
    if (stopping_) break;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (fds[3 + i].revents != 0) watched[i]->abandon();
    }
    reap(false);
    if (fds[0].revents & POLLIN) accept_on(device_listener_.get(), false);
    if (fds[1].revents & POLLIN) accept_on(control_listener_.get(), true);
  }
}

void DeviceServer::accept_on(int listener, bool control) {
  platform::UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) return;
  platform::PeerCredentials peer;
  if (platform::peer_credentials(fd.get(), peer) != ERROR_SUCCESS) return;
  std::lock_guard lock(mutex_);
  size_t same_kind = 0, same_user = 0;
  for (const auto& c : connections_) {
    same_kind += c->control == control ? 1 : 0;
    same_user += c->uid == peer.uid ? 1 : 0;
  }
  if (same_kind >= kMaxConnections ||
      (same_user >= kMaxConnectionsPerUser && !platform::SystemRoot::trusted_user(peer.uid)) ||
      (!control && model_.refuses_connections())) {
    if (!control) emu::write_refusal_frame(fd.get(), ERROR_BUSY);
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->server = this;
  connection->uid = peer.uid;
  connection->fd = std::move(fd);
  connection->control = control;
  if (!control) {
    if (emu::Channel::create(connection->channel, connection->shared) != ERROR_SUCCESS) return;
    connection->channel->set_device_present(shown_present_);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConnectionStack);
  const bool started = pthread_create(&connection->thread, &attr, &DeviceServer::serve, connection.get()) == 0;
  pthread_attr_destroy(&attr);
  if (started) connections_.push_back(std::move(connection));
}

void* DeviceServer::serve(void* connection) {
  Connection& c = *static_cast<Connection*>(connection);
  if (c.control) {
    c.server->serve_control(c);
  } else {
    c.server->serve_device(c);
  }
  // The client sees the end at once; the descriptor closes when reaped.
  // What the client sent and nobody read is dropped first: closing a socket
  // with unread data would make the client's read fail instead of end.
  ::shutdown(c.fd.get(), SHUT_RDWR);
  BYTE unread[256];
  while (::recv(c.fd.get(), unread, sizeof unread, MSG_DONTWAIT) > 0) {
  }
  c.done = true;
  c.server->ring();
  return nullptr;
}

// Joins finished connections, or all of them (after ending them) on stop.
void DeviceServer::reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        if (all) {
          ::shutdown((*it)->fd.get(), SHUT_RDWR);
          (*it)->abandon();
        }
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) pthread_join(connection->thread, nullptr);
}

void DeviceServer::show_presence() {
  std::lock_guard lock(mutex_);
  const bool present = model_.plugged();
  if (present == shown_present_) return;
  shown_present_ = present;
  for (const auto& c : connections_) {
    if (c->channel) c->channel->set_device_present(present);
  }
  publish_presence();
}

void DeviceServer::publish_presence() {
  if (DWORD error = registration_.publish(model_.plugged())) {
    std::cerr << "mk900-devsim: cannot update the device's status file in the run folder"
              << (error == ERROR_ACCESS_DENIED ? ": it is not a regular file (a link?)"
                                               : " (error " + std::to_string(error) + ")")
              << "\n";
  }
}

void DeviceServer::serve_device(Connection& c) {
  const int fd = c.fd.get();
  if (emu::write_channel_frame(fd, c.shared.get()) != ERROR_SUCCESS) return;
  c.shared.reset();
  emu::Channel& channel = *c.channel;
  // The accept loop watches the socket and raises `abandoned` on hang-up.
  const emu::Channel::Watch watch{-1, c.abandoned};
  const uint32_t client_pid = peer_pid(fd);
  std::unique_ptr<ModelConnection> device = connect_model(model_, client_pid);
  auto answer_descriptor = [&] {
    platform::UsbDeviceDescriptor d;
    DWORD error = device ? device->descriptor(d) : ERROR_DEVICE_NOT_CONNECTED;
    BYTE bytes[8] = {BYTE(d.vendor_id >> 8), BYTE(d.vendor_id), BYTE(d.product_id >> 8), BYTE(d.product_id),
                     BYTE(d.release >> 8),   BYTE(d.release),   BYTE(d.language >> 8),   BYTE(d.language)};
    channel.answer(emu::FrameType::data, error, error ? std::span<const BYTE>() : bytes);
  };
  // A reply's payload and the transfers it carries ahead. The model writes a
  // block in small pieces: into memory the client has just read, each piece
  // would cost a cache-line transfer between the processors, so replies are
  // made in private memory and copied over whole. Grows to the largest reply
  // made, never shrinks.
  std::vector<BYTE> buffer;
  emu::Frame frame;
  while (channel.await_request(frame, watch) == ERROR_SUCCESS) {
    std::optional<emu::Request> request = emu::decode_request(frame);
    if (!request) return;  // malformed: the client is not one of ours
    if (frame.header.flags & emu::kReopenFirst) {
      device.reset();
      device = connect_model(model_, client_pid);
    }
    if (auto* write = std::get_if<emu::WriteRequest>(&*request)) {
      DWORD error = device ? device->bulk_write(write->data) : ERROR_DEVICE_NOT_CONNECTED;
      const std::span<const BYTE> ahead = error ? std::span<const BYTE>() : read_ahead(*device, buffer, 0);
      // The presence word changes before the client hears of the removal, so
      // that its next open on this connection is refused.
      if (error == ERROR_DEVICE_NOT_CONNECTED) show_presence();
      channel.answer(emu::FrameType::status, error, {}, ahead, command_flags(device.get()));
    } else if (auto* read = std::get_if<emu::ReadRequest>(&*request)) {
      if (buffer.size() < read->max) buffer.resize(read->max);
      const std::span<BYTE> out(buffer.data(), read->max);
      size_t received = 0;
      DWORD error = device ? in_slices(c.abandoned, from_wire(read->timeout_ms),
                                       [&](auto slice) { return device->bulk_read(out, received, slice); })
                           : ERROR_DEVICE_NOT_CONNECTED;
      if (error == ERROR_SUCCESS && received == 0) error = ERROR_GEN_FAILURE;
      if (error != ERROR_SUCCESS) received = 0;
      const std::span<const BYTE> ahead = error ? std::span<const BYTE>() : read_ahead(*device, buffer, received);
      // A transfer can end with the device removed (an injected removal).
      if (error == ERROR_DEVICE_NOT_CONNECTED) show_presence();
      channel.answer(emu::FrameType::data, error, {buffer.data(), received}, ahead, command_flags(device.get()));
    } else if (std::holds_alternative<emu::DescriptorRequest>(*request)) {
      answer_descriptor();
    } else if (auto* wait = std::get_if<emu::WaitRequest>(&*request)) {
      std::array<BYTE, 8> event{};
      DWORD error = ERROR_DEVICE_NOT_CONNECTED;
      if (device) {
        {
          std::lock_guard lock(c.wait_mutex);
          c.waiting = device.get();
        }
        // A hang-up before the wait began is seen here; one during it cancels it.
        error = c.abandoned ? ERROR_OPERATION_ABORTED
                            : in_slices(c.abandoned, from_wire(wait->timeout_ms),
                                        [&](auto slice) { return device->wait_event(event, slice); });
        std::lock_guard lock(c.wait_mutex);
        c.waiting = nullptr;
      }
      // A client that hung up before the press came takes no answer: the
      // press is the next wait's.
      if (error == ERROR_SUCCESS && (c.abandoned || emu::Channel::hung_up(c.fd.get()))) {
        device->give_back_event(event);
        return;
      }
      channel.answer(emu::FrameType::data, error, error ? std::span<const BYTE>() : event);
    } else if (auto* scsi = std::get_if<emu::ScsiRequest>(&*request)) {
      serve_scsi(c, *scsi, client_pid, buffer);
    } else if (std::holds_alternative<emu::ReleaseRequest>(*request)) {
      device.reset();  // the client closed the device, as a hang-up would
      channel.answer(emu::FrameType::status, ERROR_SUCCESS);
    } else {
      return;  // control text belongs on the control socket
    }
  }
}

// One pass-through request as one whole command on the connection's open
// of the unit as a SCSI target (made with its first request).
void DeviceServer::serve_scsi(Connection& c, const emu::ScsiRequest& request, uint32_t client_pid,
                              std::vector<BYTE>& buffer) {
  {
    std::lock_guard lock(c.scsi_mutex);
    if (!c.scsi && !c.abandoned) c.scsi = connect_scsi_model(model_, client_pid);
  }
  if (buffer.size() < request.transfer_length) buffer.resize(request.transfer_length);
  std::copy(request.data_out.begin(), request.data_out.end(), buffer.begin());
  const auto direction = static_cast<platform::ScsiDirection>(request.direction);
  const platform::ScsiCommand command{request.cdb, direction, {buffer.data(), request.transfer_length}};
  platform::ScsiOutcome outcome;
  const DWORD error =
      c.scsi ? c.scsi->execute(command, outcome, from_wire(request.timeout_ms)) : ERROR_DEVICE_NOT_CONNECTED;
  if (error == ERROR_DEVICE_NOT_CONNECTED) show_presence();
  if (error != ERROR_SUCCESS) return c.channel->answer(emu::FrameType::scsi_reply, error);
  const size_t moved = std::min<size_t>(outcome.transferred, request.transfer_length);
  const std::span<const BYTE> data_in(buffer.data(), direction == platform::ScsiDirection::in ? moved : 0);
  c.channel->answer(
      emu::FrameType::scsi_reply, ERROR_SUCCESS,
      emu::encode_scsi_reply(outcome.target_status, outcome.sense, static_cast<uint32_t>(moved), data_in));
}

void DeviceServer::serve_control(Connection& c) {
  const int fd = c.fd.get();
  // The unit is its user's to control (its page is read as that user, and
  // its faults, NVM and presence are everyone's scans); the other users of
  // a shared root only scan, on the device socket.
  const bool own_user = c.uid == ::geteuid();
  emu::Frame frame;
  while (!stopping_ && emu::read_frame(fd, frame, std::nullopt) == ERROR_SUCCESS) {
    std::optional<emu::Request> request = emu::decode_request(frame);
    auto* control = request ? std::get_if<emu::ControlRequest>(&*request) : nullptr;
    if (!control) return;
    if (!own_user) {
      const std::string refusal = std::string(kControlErrorPrefix) + ": " + std::string(kOwnUserOnly);
      emu::write_frame(fd, emu::FrameType::control_reply, 1,
                       {reinterpret_cast<const BYTE*>(refusal.data()), refusal.size()});
      return;
    }
    std::string reply = model_.control(control->text);
    bool failed = reply.starts_with(kControlErrorPrefix);
    show_presence();
    {
      std::lock_guard lock(mutex_);
      publish_presence();
    }
    if (reply.size() > emu::kMaxControlText) reply.resize(emu::kMaxControlText);
    auto bytes = std::span<const BYTE>(reinterpret_cast<const BYTE*>(reply.data()), reply.size());
    if (emu::write_frame(fd, emu::FrameType::control_reply, failed ? 1 : 0, bytes) != ERROR_SUCCESS) return;
  }
}

}  // namespace devsim
