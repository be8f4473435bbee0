// The server half of local servers: class registration, the endpoint's
// acceptor, one reader per connection (and a writer for its replies that do
// not go at once), the stubs and the run-down.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "../apartment.h"
#include "com_channel.h"
#include "com_reply_writer.h"
#include "com_request_budget.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/com_ptr.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/system_root.h"

namespace platform::detail {
namespace {

// One object a client holds: the interface pointer and its table (null for
// IUnknown).
struct Stub {
  ComPtr<IUnknown> pointer;
  const MarshalTable* table = nullptr;
};

class ServerConnection;

// The registered class object, shared by the registration and its
// connections. Only the apartment thread reads it, and the revocation (on
// the same thread) empties it: the connections' work still queued after the
// revocation, and the connections themselves, may outlive the server's class
// object and must not call or release it then.
struct ClassObject {
  ComPtr<IClassFactory> factory;
};

// One checked request on its way to the apartment. A request that needs an
// answer and is dropped unrun (the apartment ended) answers
// RPC_E_DISCONNECTED.
struct Request {
  std::shared_ptr<ServerConnection> connection;
  FrameHeader header;
  Stub target;
  RequestBody body;
  // Its part of the connection's budget, which goes on with its answer.
  RequestBudget::Charge charge;
  // Set once the request is on its way to the apartment; cleared by its
  // answer.
  bool awaits_answer = false;

  void answer(std::vector<BYTE> body);
  ~Request();
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  // `ended` is written a byte when the reader ends, so that its owner joins
  // it: the socket closes once the last request of the connection is done.
  ServerConnection(UniqueFd fd, const CallerIdentity& caller, std::shared_ptr<ClassObject> class_object,
                   DWORD apartment, int ended)
      : fd_(std::move(fd)),
        caller_(caller),
        class_object_(std::move(class_object)),
        apartment_(apartment),
        ended_(ended),
        writer_(fd_.get(), reply_take_time()) {}

  // False when the connection cannot be served.
  bool start() {
    if (!budget_.valid()) return false;
    budget_.on_reply_gone([this] { run_waiting_later(); });
    reader_ = std::thread([self = shared_from_this()] {
      self->read_requests();
      self->finished_ = true;
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(self->ended_, &byte, 1);
    });
    return true;
  }
  bool finished() const { return finished_; }
  uint32_t user() const { return caller_.user_id; }
  // Closes the socket and waits for the reader, which queues the run-down,
  // and for the writer, whose replies still queued go unsent.
  void stop() {
    shut_down(fd_.get());
    if (reader_.joinable()) reader_.join();
    writer_.stop();
  }

  // Sends a reply from any thread without waiting for the client; its
  // charge counts the reply until it went.
  void send(uint32_t call, std::vector<BYTE> body, RequestBudget::Charge charge) {
    charge.hold_reply(body.size());
    writer_.send(FrameKind::kReply, call, std::move(body), std::move(charge));
  }

  // Runs on the apartment thread: at once while the replies the client has
  // not taken leave room, else once they do, after those that wait already.
  void run(std::shared_ptr<Request> request);

 private:
  void execute(Request& request);
  // Runs the requests that wait for room, in turn, while there is room
  // (apartment thread).
  void run_waiting();
  // Queues run_waiting() to the apartment when requests wait and a reply
  // went (any thread).
  void run_waiting_later();
  void read_requests();
  // Tells the objects that answer IClientDeparture that the client left.
  void tell_departure();
  // The request of a frame, or null for a malformed one.
  std::shared_ptr<Request> check(const FrameHeader& header, std::span<const BYTE> body);
  void run_down();
  bool room_for_object() {
    std::lock_guard lock(objects_mutex_);
    return objects_.size() < kMaxConnectionObjects;
  }
  uint32_t add_stub(Stub stub) {
    std::lock_guard lock(objects_mutex_);
    const uint32_t id = next_object_++;
    objects_.emplace(id, std::move(stub));
    return id;
  }

  UniqueFd fd_;
  CallerIdentity caller_;
  std::shared_ptr<ClassObject> class_object_;
  DWORD apartment_;
  int ended_;
  // Requests read that wait for the client to take replies, oldest first,
  // and whether run_waiting() is queued. Declared before the budget, whose
  // charges' return looks at them.
  std::mutex waiting_mutex_;
  std::deque<std::shared_ptr<Request>> waiting_;
  bool run_queued_ = false;
  // Declared before the writer, whose queued replies hold charges.
  RequestBudget budget_;
  ReplyWriter writer_;
  std::thread reader_;
  std::atomic<bool> finished_{false};
  std::mutex objects_mutex_;
  std::map<uint32_t, Stub> objects_;
  uint32_t next_object_ = 1;
  // LockServer(TRUE) calls not yet undone, touched on the apartment thread.
  DWORD locks_ = 0;
};

void Request::answer(std::vector<BYTE> body) {
  awaits_answer = false;
  connection->send(header.call, std::move(body), std::move(charge));
}

Request::~Request() {
  if (!awaits_answer) return;
  WireWriter writer;
  writer.u32(static_cast<DWORD>(RPC_E_DISCONNECTED));
  header.kind == FrameKind::kCall ? writer.u8(0) : writer.u32(0);
  connection->send(header.call, writer.bytes(), std::move(charge));
}

std::shared_ptr<Request> ServerConnection::check(const FrameHeader& header, std::span<const BYTE> body) {
  auto request = std::make_shared<Request>();
  request->connection = shared_from_this();
  request->header = header;
  // Creation and locks address the class object, the rest an object the
  // connection holds.
  const bool class_object = header.kind == FrameKind::kCreate || header.kind == FrameKind::kLock;
  if (class_object != (header.object == 0)) return nullptr;
  if (!class_object) {
    std::lock_guard lock(objects_mutex_);
    const auto found = objects_.find(header.object);
    if (found == objects_.end()) return nullptr;
    request->target = found->second;
  }
  return read_request(header.kind, body, request->target.table, request->body) ? request : nullptr;
}

void ServerConnection::read_requests() {
  // The body of a larger frame is not kept for the next one.
  constexpr size_t kKeptBodyBytes = size_t{1} << 20;
  FrameHeader header;
  Deadline deadline;
  std::vector<BYTE> body;
  while (read_frame_header(fd_.get(), header, deadline) == ERROR_SUCCESS) {
    bool waited = false;
    std::optional<RequestBudget::Charge> charge = budget_.take(fd_.get(), header.length, waited);
    if (!charge) break;
    // The client's time for the rest of the frame starts when it is read on.
    if (waited) deadline = deadline_after(kFrameTime);
    if (read_frame_body(fd_.get(), header, body, deadline) != ERROR_SUCCESS) break;
    std::shared_ptr<Request> request = check(header, body);
    if (body.capacity() > kKeptBodyBytes) body = {};
    if (!request) break;
    request->charge = std::move(*charge);
    request->awaits_answer = header.kind != FrameKind::kRelease;
    CallDelivery delivery{request->target.pointer, caller_, [request] { request->connection->run(request); }};
    request.reset();
    deliver_call(apartment_, std::move(delivery));
  }
  shut_down(fd_.get());
  tell_departure();
  deliver_call(apartment_, CallDelivery{{}, caller_, [self = shared_from_this()] { self->run_down(); }});
}

void ServerConnection::tell_departure() {
  // The map's references keep each object alive meanwhile (its run-down,
  // and so its last release, is on the apartment).
  std::lock_guard lock(objects_mutex_);
  for (auto& [id, stub] : objects_) {
    IClientDeparture* departure = nullptr;
    if (FAILED(stub.pointer->QueryInterface(IID_IClientDeparture, reinterpret_cast<void**>(&departure)))) continue;
    departure->ClientDeparted();
    departure->Release();
  }
}

void ServerConnection::run(std::shared_ptr<Request> request) {
  {
    std::lock_guard lock(waiting_mutex_);
    if (!waiting_.empty() || !budget_.room_for_replies()) {
      waiting_.push_back(std::move(request));
      return;
    }
  }
  execute(*request);
}

void ServerConnection::run_waiting() {
  for (;;) {
    std::shared_ptr<Request> next;
    {
      std::lock_guard lock(waiting_mutex_);
      run_queued_ = false;
      if (waiting_.empty() || !budget_.room_for_replies()) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    execute(*next);
  }
}

void ServerConnection::run_waiting_later() {
  std::lock_guard lock(waiting_mutex_);
  if (waiting_.empty() || run_queued_ || !budget_.room_for_replies()) return;
  run_queued_ = true;
  deliver_call(apartment_, CallDelivery{{}, caller_, [self = shared_from_this()] { self->run_waiting(); }});
}

void ServerConnection::execute(Request& request) {
  IClassFactory* const factory = class_object_->factory.get();
  const bool for_class = request.header.kind == FrameKind::kCreate || request.header.kind == FrameKind::kLock;
  // The class was revoked since: answered as a dropped request is.
  if (for_class && !factory) return;
  WireWriter reply;
  switch (request.header.kind) {
    case FrameKind::kCreate:
    case FrameKind::kQuery: {
      ComPtr<IUnknown> made;
      HRESULT hr = E_NOINTERFACE;
      if (!room_for_object()) {
        hr = E_OUTOFMEMORY;
      } else if (marshalled(request.body.iid)) {
        hr = request.header.kind == FrameKind::kCreate
                 ? factory->CreateInstance(nullptr, request.body.iid, made.put_void())
                 : request.target.pointer->QueryInterface(request.body.iid, made.put_void());
      }
      const bool made_one = SUCCEEDED(hr) && made;
      reply.u32(static_cast<DWORD>(made_one || FAILED(hr) ? hr : E_UNEXPECTED));
      reply.u32(made_one ? add_stub({std::move(made), find_marshal_table(request.body.iid)}) : 0);
      break;
    }
    case FrameKind::kLock: {
      // An unlock beyond this connection's own locks would take another
      // client's count: it is answered as done, and the class object is
      // left alone.
      const bool own = request.body.lock || locks_ > 0;
      const HRESULT hr = own ? factory->LockServer(request.body.lock) : S_OK;
      if (SUCCEEDED(hr) && request.body.lock) {
        ++locks_;
      } else if (SUCCEEDED(hr) && locks_ > 0) {
        --locks_;
      }
      reply.u32(static_cast<DWORD>(hr));
      reply.u32(0);
      break;
    }
    case FrameKind::kCall: {
      StubArguments& arguments = request.body.arguments;
      const HRESULT hr = request.body.method->invoke(request.target.pointer.get(), arguments.items().data());
      request.answer(call_reply(hr, arguments.items()));
      return;
    }
    case FrameKind::kRelease: {
      Stub released;
      std::lock_guard lock(objects_mutex_);
      if (auto node = objects_.extract(request.header.object)) released = std::move(node.mapped());
      return;  // released after the lock is left (declared first)
    }
    case FrameKind::kReply: return;
  }
  request.answer(reply.bytes());
}

void ServerConnection::run_down() {
  // Requests still waiting for their client to take replies go unrun: it
  // has gone.
  std::deque<std::shared_ptr<Request>> unrun;
  {
    std::lock_guard lock(waiting_mutex_);
    unrun.swap(waiting_);
  }
  unrun.clear();
  std::map<uint32_t, Stub> released;
  {
    std::lock_guard lock(objects_mutex_);
    released.swap(objects_);
  }
  released.clear();
  // After a revocation the locks end with the class object.
  IClassFactory* const factory = class_object_->factory.get();
  for (; locks_ > 0 && factory; --locks_) factory->LockServer(FALSE);
}

// Connections a class serves of one user (of all, kMaxServerConnections):
// one more is turned away with ERROR_REQ_NOT_ACCEP, so that one user's idle
// connections leave room for the other users of a shared root and threads
// stay bounded. The root's owner and the administrator have no bound of
// their own.
constexpr size_t kMaxConnectionsPerUser = 16;

// A connection over the bounds, told why it is not served. What it sends
// meanwhile is read until it hangs up (its client does on the refusal), for
// a short time at most: a socket closed with unread data would fail the
// client's read before it saw the reason. The acceptor reads it beside its
// own waits, so a refusal never holds up the next accept.
struct Refused {
  UniqueFd fd;
  std::chrono::steady_clock::time_point until;
};
constexpr auto kRefusalDrain = std::chrono::milliseconds(100);

// Sends the refusal without waiting; false when the connection is done with.
bool tell_refusal(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (send_refusal(fd, HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP)) != ERROR_SUCCESS) return false;
  return ::shutdown(fd, SHUT_WR) == 0;
}

// Reads what a refused connection sent; false once it hung up or failed.
bool drain(int fd) {
  BYTE unread[512];
  for (;;) {
    const ssize_t n = ::recv(fd, unread, sizeof unread, MSG_DONTWAIT);
    if (n > 0) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// One registered class and its endpoint.
struct Registration {
  CLSID clsid{};
  std::shared_ptr<ClassObject> class_object = std::make_shared<ClassObject>();
  DWORD apartment = 0;
  UniqueFd lock;
  UniqueFd listener;
  std::filesystem::path endpoint;
  // Wakes the acceptor: a byte for each connection that ended, and one when
  // `stopping` is set. Neither end blocks.
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::shared_ptr<ServerConnection>> connections;
  // Refused connections still read, oldest first (acceptor thread only).
  std::deque<Refused> refused;

  void accept_connections() {
    std::vector<pollfd> waits;
    for (;;) {
      waits.assign({{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}});
      for (const Refused& r : refused) waits.push_back({r.fd.get(), POLLIN, 0});
      if (::poll(waits.data(), waits.size(), refusal_wait_ms()) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents) {
        char bytes[64];
        while (::read(wake[0], bytes, sizeof(bytes)) > 0) {
        }
        if (stopping) return;
        join_finished();
      }
      drain_refused(std::span(waits).subspan(2));
      if (waits[0].revents) accept_one();
    }
  }

  void accept_one() {
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    PeerCredentials peer;
    if (!accepted.valid() || peer_credentials(accepted.get(), peer) != ERROR_SUCCESS) return;
    const CallerIdentity caller{peer.pid, peer.uid, peer.gid};
    std::lock_guard guard(mutex);
    if (!room_for(peer.uid)) {
      if (!tell_refusal(accepted.get())) return;
      // One more than kMaxRefusedConnections closes the oldest.
      if (refused.size() == kMaxRefusedConnections) refused.pop_front();
      refused.push_back({std::move(accepted), std::chrono::steady_clock::now() + kRefusalDrain});
      return;
    }
    auto connection = std::make_shared<ServerConnection>(std::move(accepted), caller, class_object, apartment, wake[1]);
    if (connection->start()) connections.push_back(std::move(connection));
  }

  // Milliseconds until the first refused connection's time is up; -1 (no
  // time-out) when there is none.
  int refusal_wait_ms() const {
    if (refused.empty()) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(refused.front().until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  }

  // Reads the refused connections that poll found readable (`seen`, in the
  // order of `refused`) and closes those that hung up or whose time is up.
  void drain_refused(std::span<const pollfd> seen) {
    const auto now = std::chrono::steady_clock::now();
    size_t index = 0;
    std::erase_if(refused, [&](Refused& r) {
      const bool polled = index < seen.size() && seen[index].fd == r.fd.get();
      const bool readable = polled && seen[index++].revents != 0;
      return (readable && !drain(r.fd.get())) || r.until <= now;
    });
  }

  // Whether a connection of `uid` may be served; the caller holds `mutex`.
  bool room_for(uint32_t uid) const {
    const size_t served = std::ranges::count_if(connections, [](auto& c) { return !c->finished(); });
    const size_t of_user =
        std::ranges::count_if(connections, [&](auto& c) { return !c->finished() && c->user() == uid; });
    return served < kMaxServerConnections && (of_user < kMaxConnectionsPerUser || SystemRoot::trusted_user(uid));
  }

  // Drops the connections whose reader ended; each one's socket closes as
  // soon as the apartment has run its last request and its run-down.
  void join_finished() {
    std::lock_guard guard(mutex);
    std::erase_if(connections, [](auto& c) {
      if (c->finished()) c->stop();
      return c->finished();
    });
  }

  ~Registration() {
    if (acceptor.joinable()) {
      stopping = true;
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
      acceptor.join();
    }
    std::error_code ignored;
    if (listener.valid()) std::filesystem::remove(endpoint, ignored);
    for (auto& connection : connections) connection->stop();
    // The class object is the server's again: what of the connections is
    // still queued to the apartment, or ends there later, leaves it alone.
    class_object->factory.reset();
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

struct Registrations {
  std::mutex mutex;
  std::map<DWORD, std::unique_ptr<Registration>> by_cookie;
  DWORD next_cookie = 1;
};

Registrations& registrations() {
  static Registrations* all = new Registrations;
  return *all;
}

struct ServerProcess {
  std::atomic<ULONG> count{0};
  std::mutex mutex;
  std::function<void()> zero_hook;
};

ServerProcess& server_process() {
  static ServerProcess* process = new ServerProcess;
  return *process;
}

HRESULT open_endpoint(Registration& r) {
  if (DWORD error = open_class_lock(r.clsid, "lock", r.lock)) return HRESULT_FROM_WIN32(error);
  if (::flock(r.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? CO_E_OBJISREG : HRESULT_FROM_WIN32(win32_error_from_errno(errno));
  }
  r.endpoint = class_file(r.clsid, "sock");
  if (DWORD error = listen_unix(r.endpoint, r.listener)) return HRESULT_FROM_WIN32(error);
  if (::pipe2(r.wake, O_CLOEXEC | O_NONBLOCK) != 0) return E_OUTOFMEMORY;
  r.acceptor = std::thread([&r] { r.accept_connections(); });
  return S_OK;
}

}  // namespace
}  // namespace platform::detail

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie) {
  using namespace platform::detail;
  if (!cookie || !factory || context != CLSCTX_LOCAL_SERVER || flags != REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  *cookie = 0;
  if (!in_single_threaded_apartment()) return CO_E_NOTINITIALIZED;
  auto registration = std::make_unique<Registration>();
  registration->clsid = clsid;
  registration->apartment = platform::current_thread_id();
  if (FAILED(factory->QueryInterface(IID_IClassFactory, registration->class_object->factory.put_void())))
    return E_INVALIDARG;
  if (const HRESULT hr = open_endpoint(*registration); FAILED(hr)) return hr;
  Registrations& all = registrations();
  std::lock_guard lock(all.mutex);
  *cookie = all.next_cookie++;
  all.by_cookie.emplace(*cookie, std::move(registration));
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  using namespace platform::detail;
  std::unique_ptr<Registration> revoked;
  {
    Registrations& all = registrations();
    std::lock_guard lock(all.mutex);
    auto node = all.by_cookie.extract(cookie);
    if (node.empty()) return E_INVALIDARG;
    revoked = std::move(node.mapped());
  }
  return S_OK;
}

ULONG CoAddRefServerProcess() { return ++platform::detail::server_process().count; }

ULONG CoReleaseServerProcess() {
  auto& process = platform::detail::server_process();
  ULONG current = process.count.load();
  while (current > 0 && !process.count.compare_exchange_weak(current, current - 1)) {
  }
  if (current != 1) return current > 0 ? current - 1 : 0;
  std::function<void()> hook;
  {
    std::lock_guard lock(process.mutex);
    hook = process.zero_hook;
  }
  if (hook) hook();
  return 0;
}

void platform::set_server_process_zero_hook(std::function<void()> hook) {
  auto& process = detail::server_process();
  std::lock_guard lock(process.mutex);
  process.zero_hook = std::move(hook);
}
