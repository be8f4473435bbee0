// The client half of local servers: one connection per activation, the
// proxies on it, and the replies matched to their callers by call id, read
// by the callers themselves. A thread waiting for its reply does not pump:
// servers never call clients.
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "../local_activation.h"
#include "com_channel.h"
#include "local_server_start.h"
#include "platform/com.h"
#include "platform/error_text.h"
#include "platform/wide_string.h"

namespace platform::detail {
namespace {

class ClientConnection;

// The process's live connections, for disconnect_local_servers; once it
// ran, connections made later (a retried activation) close at once too.
struct LiveConnections {
  std::mutex mutex;
  std::vector<ClientConnection*> all;
  bool disconnected = false;
};
LiveConnections& live_connections() {
  static LiveConnections* live = new LiveConnections;
  return *live;
}

// Whether disconnect_local_servers ran: an activation then starts no server
// that nothing would ever talk to.
bool disconnected_from_servers() {
  LiveConnections& live = live_connections();
  std::lock_guard lock(live.mutex);
  return live.disconnected;
}

class ClientConnection {
 public:
  explicit ClientConnection(UniqueFd fd) : fd_(std::move(fd)) {
    LiveConnections& live = live_connections();
    std::lock_guard lock(live.mutex);
    live.all.push_back(this);
    if (live.disconnected) disconnect();
  }
  ~ClientConnection() {
    {
      LiveConnections& live = live_connections();
      std::lock_guard lock(live.mutex);
      std::erase(live.all, this);
    }
    shut_down(fd_.get());
  }
  // Ends the connection: a caller reading its socket sees it closed, marks
  // it so and wakes the other waiters; a later call fails.
  void disconnect() { shut_down(fd_.get()); }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends a request and waits for its reply: RPC_E_DISCONNECTED when the
  // connection closed first. There is no reader thread: one waiting caller
  // at a time reads the socket, hands the replies of the others to their
  // slots and, once its own came, leaves the reading to one of those still
  // waiting. A lone caller so reads its own reply, with no thread between.
  HRESULT transact(FrameKind kind, uint32_t object, std::span<const BYTE> body, std::vector<BYTE>& reply) {
    std::unique_lock lock(mutex_);
    if (closed_) return refused_ ? refused_ : RPC_E_DISCONNECTED;
    const uint32_t call = next_call_++;
    std::optional<std::vector<BYTE>>& slot = pending_[call];
    lock.unlock();
    DWORD sent = ERROR_SUCCESS;
    {
      std::lock_guard sending(send_mutex_);
      sent = send_frame(fd_.get(), kind, object, call, body);
    }
    // A server that turned the connection away may have closed it before
    // the request went: what it said is still there to read.
    if (sent != ERROR_SUCCESS) shut_down(fd_.get());
    lock.lock();
    while (!slot.has_value() && !closed_) {
      if (reading_) {
        replied_.wait(lock);
      } else {
        read_reply(lock);
      }
    }
    const bool answered = slot.has_value();
    if (answered) reply = std::move(*slot);
    pending_.erase(call);
    return answered ? S_OK : refused_ ? refused_ : RPC_E_DISCONNECTED;
  }

  // Takes back the buffer of a reply its caller has read, for the next
  // frame: a caller reads replies on its own thread, where a large buffer
  // made and freed for every call would be mapped and unmapped each time.
  void recycle(std::vector<BYTE>&& buffer) {
    std::lock_guard lock(mutex_);
    if (buffer.capacity() <= kKeptBufferBytes && buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
  }

  void send_release(uint32_t object) {
    std::lock_guard sending(send_mutex_);
    send_frame(fd_.get(), FrameKind::kRelease, object, 0, {});
  }

 private:
  // Reads one frame off the socket with `lock` left meanwhile, as the
  // connection's only reader, and puts the reply in its caller's slot; the
  // connection closes at its end, at anything but a reply and at a reply
  // that nobody asked for (not our server). The waiters wake to look at
  // their slots, and one of them reads next if its reply has not come.
  void read_reply(std::unique_lock<std::mutex>& lock) {
    reading_ = true;
    FrameHeader header;
    std::vector<BYTE> body = std::move(spare_);
    lock.unlock();
    const DWORD read = read_frame(fd_.get(), header, body);
    lock.lock();
    reading_ = false;
    bool taken = false;
    if (read == ERROR_SUCCESS && header.kind == FrameKind::kReply) {
      if (header.call == kRefusalCall) {
        take_refusal(body);
      } else if (auto found = pending_.find(header.call); found != pending_.end() && !found->second) {
        found->second = std::move(body);
        taken = true;
      }
    }
    if (!taken) {
      shut_down(fd_.get());
      closed_ = true;
    }
    replied_.notify_all();
  }

  // The server turned the connection away: its reason answers every call.
  void take_refusal(std::span<const BYTE> body) {
    WireReader reader(body);
    DWORD reason = 0;
    if (!reader.u32(reason) || !reader.at_end() || SUCCEEDED(static_cast<HRESULT>(reason))) return;
    refused_ = static_cast<HRESULT>(reason);
    std::fprintf(stderr, "mk900 COM: the local server turned the connection away (0x%08X): %s\n",
                 static_cast<unsigned>(reason), to_utf8(hresult_text(refused_)).c_str());
  }

  UniqueFd fd_;
  std::mutex send_mutex_;
  std::mutex mutex_;
  std::condition_variable replied_;
  std::map<uint32_t, std::optional<std::vector<BYTE>>> pending_;
  uint32_t next_call_ = 1;
  bool closed_ = false;
  HRESULT refused_ = S_OK;
  // Whether a caller is reading the socket.
  bool reading_ = false;
  // A recycled buffer for the next frame read, of at most kKeptBufferBytes.
  static constexpr size_t kKeptBufferBytes = size_t{1} << 20;
  std::vector<BYTE> spare_;
};

using Connection = std::shared_ptr<ClientConnection>;

HRESULT make_proxy(const Connection& connection, uint32_t object, REFIID riid, void** ppv);

// Asks for a new object (create) or another interface (query) and makes
// its proxy.
HRESULT remote_object(const Connection& connection, FrameKind kind, uint32_t object, REFIID riid, void** ppv) {
  if (!marshalled(riid)) return E_NOINTERFACE;
  WireWriter request;
  request.guid(riid);
  std::vector<BYTE> reply;
  if (const HRESULT hr = connection->transact(kind, object, request.bytes(), reply); FAILED(hr)) return hr;
  WireReader reader(reply);
  DWORD result = 0, id = 0;
  if (!reader.u32(result) || !reader.u32(id) || !reader.at_end()) return RPC_X_BAD_STUB_DATA;
  if (FAILED(static_cast<HRESULT>(result))) return static_cast<HRESULT>(result);
  return make_proxy(connection, id, riid, ppv);
}

class RemoteCore final : public RemoteObjectCore {
 public:
  RemoteCore(Connection connection, uint32_t object, const MarshalTable* table)
      : connection_(std::move(connection)), object_(object), table_(table) {}
  ~RemoteCore() override { connection_->send_release(object_); }

  const MarshalTable* table() const override { return table_; }
  HRESULT query(REFIID riid, void** ppv) override {
    if (riid == IID_IDispatch) return E_NOINTERFACE;
    return remote_object(connection_, FrameKind::kQuery, object_, riid, ppv);
  }
  HRESULT call(const MarshalMethod& method, std::span<ProxyArgument> arguments) override {
    std::vector<BYTE> body, reply;
    if (const HRESULT hr = call_request(method, arguments, body); FAILED(hr)) return hr;
    if (const HRESULT hr = connection_->transact(FrameKind::kCall, object_, body, reply); FAILED(hr)) return hr;
    const HRESULT result = take_call_reply(reply, method, arguments);
    connection_->recycle(std::move(reply));
    return result;
  }

 private:
  Connection connection_;
  uint32_t object_;
  const MarshalTable* table_;
};

// The proxy of an object asked for as IUnknown.
class UnknownProxy final : public ProxyUnknown<IUnknown, IID_IUnknown> {
 public:
  explicit UnknownProxy(std::unique_ptr<RemoteCore> core) : core_(std::move(core)) {}

 private:
  HRESULT other_interface(REFIID riid, void** ppv) override { return core_->query(riid, ppv); }
  std::unique_ptr<RemoteCore> core_;
};

HRESULT make_proxy(const Connection& connection, uint32_t object, REFIID riid, void** ppv) {
  const MarshalTable* table = find_marshal_table(riid);
  auto core = std::make_unique<RemoteCore>(connection, object, table);
  *ppv = table ? table->make_proxy(std::move(core)) : new UnknownProxy(std::move(core));
  return S_OK;
}

// The class object of a running server: every CreateInstance and LockServer
// goes over the activation's connection. A connection that closes before
// the first instance reply (a server in its last moments) is opened again
// once, starting the server anew.
class ClassObjectProxy final : public ProxyUnknown<IClassFactory, IID_IClassFactory> {
 public:
  ClassObjectProxy(const CLSID& clsid, Connection connection) : clsid_(clsid), connection_(std::move(connection)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    HRESULT hr = remote_object(connection(), FrameKind::kCreate, 0, riid, ppv);
    if (hr == RPC_E_DISCONNECTED && !retried_.exchange(true) && !disconnected_from_servers()) {
      UniqueFd fd;
      if (const HRESULT started = connect_or_start(clsid_, fd); FAILED(started)) return started;
      {
        std::lock_guard lock(mutex_);
        connection_ = std::make_shared<ClientConnection>(std::move(fd));
      }
      hr = remote_object(connection(), FrameKind::kCreate, 0, riid, ppv);
    }
    retried_ = true;
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    WireWriter request;
    request.u32(lock ? 1 : 0);
    std::vector<BYTE> reply;
    if (const HRESULT hr = connection()->transact(FrameKind::kLock, 0, request.bytes(), reply); FAILED(hr)) return hr;
    WireReader reader(reply);
    DWORD result = 0, unused = 0;
    if (!reader.u32(result) || !reader.u32(unused) || !reader.at_end()) return RPC_X_BAD_STUB_DATA;
    return static_cast<HRESULT>(result);
  }

 private:
  Connection connection() {
    std::lock_guard lock(mutex_);
    return connection_;
  }

  CLSID clsid_;
  std::mutex mutex_;
  Connection connection_;
  std::atomic<bool> retried_{false};
};

}  // namespace

HRESULT local_server_class_object(REFCLSID clsid, REFIID riid, void** ppv) {
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  if (disconnected_from_servers()) return RPC_E_DISCONNECTED;
  UniqueFd fd;
  if (const HRESULT hr = connect_or_start(clsid, fd); FAILED(hr)) return hr;
  *ppv = static_cast<IClassFactory*>(new ClassObjectProxy(clsid, std::make_shared<ClientConnection>(std::move(fd))));
  return S_OK;
}

}  // namespace platform::detail

void platform::disconnect_local_servers() {
  detail::LiveConnections& live = detail::live_connections();
  std::lock_guard lock(live.mutex);
  live.disconnected = true;
  for (detail::ClientConnection* connection : live.all) connection->disconnect();
}
