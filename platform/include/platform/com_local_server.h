// The server half of local servers: programs that serve a class to other
// processes (CoCreateInstance with CLSCTX_LOCAL_SERVER).
//
// - A server registers its class object from a single-threaded apartment
//   thread with CoRegisterClassObject. The class then listens on the
//   endpoint <run>/com/{CLSID}.sock (its mode follows the root's sharing
//   setting: that is the access control), and holds an exclusive lock on
//   {CLSID}.lock beside it, so one server per class lives at a time: a
//   second registration fails with CO_E_OBJISREG.
// - Each activation of a client is a connection of its own, which carries
//   the client's identity from the socket's peer credentials. Requests are
//   checked (com_marshal.h) on the connection's reader thread and run as
//   call deliveries on the registering thread's apartment, where
//   caller_identity() answers that client. A malformed frame closes the
//   connection.
// - When a connection closes (the client released its last proxy, or died),
//   its objects and server locks are released on the apartment thread, in
//   turn after the calls already queued; a call still on the stack keeps its
//   object until it has returned. Before that, at once and on the
//   connection's own thread, each of its objects that answers
//   IClientDeparture is told that its client left, so that it can end a
//   call of that client which the apartment is still running (a wait on a
//   device that no longer answers would keep the run-down, and every other
//   client, waiting for as long as it lasts).
// - No client holds up the others or grows the server without bound,
//   however it talks. Replies go out in whole frames without the apartment
//   waiting for the client: what the socket does not take at once goes from
//   the connection's own writer thread. A client whose socket takes no byte
//   of a reply ready for it within kReplyTakeTime is taken for gone: its
//   connection is shut down as if it had hung up (a socket that holds a
//   reply takes more only once the client read a whole piece of it). What a connection holds
//   counts its requests read and not yet run (a release until it ran) and
//   its replies not yet taken whole by the client. Its reader reads a
//   further request only while the connection holds fewer than
//   kMaxUnansweredRequests of them, of at most kMaxUnansweredBytes together
//   with that request (a request may have any size the wire allows when the
//   connection holds nothing): it reads on only as replies go out, and the
//   client's sends wait meanwhile. A request already read runs only while
//   the connection's replies not yet taken are below kMaxUnansweredBytes,
//   else once enough of them went (after the requests that wait already),
//   so that requests read before their replies were made cannot pile
//   replies up: those held are below kMaxUnansweredBytes but for the last
//   one made.
// - A connection holds at most kMaxConnectionObjects objects and interfaces
//   at once: a creation or query beyond is answered E_OUTOFMEMORY and makes
//   nothing, until a release makes room.
// - A LockServer(FALSE) beyond the connection's own locks answers S_OK and
//   leaves the class object alone: it would take another client's count.
// - The server-process count (CoAddRefServerProcess) is the server's own
//   to raise for each live object and server lock; when it returns to zero,
//   the hook set by set_server_process_zero_hook runs (on the releasing
//   thread), where a plain local server arranges to end.
//
// Names stay in the global namespace, as the system's code uses them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/com_interfaces.h"
#include "platform/types.h"

// {7B0AFB64-DC68-4ADB-9883-BA83C5620606}
inline constexpr IID IID_IClientDeparture{0x7B0AFB64, 0xDC68, 0x4ADB, {0x98, 0x83, 0xBA, 0x83, 0xC5, 0x62, 0x06, 0x06}};

// What an object of a local server may answer to hear that the client
// connection that holds it ended. ClientDeparted runs off the apartment (on
// the connection's thread), while the object is still held, maybe during a
// call of its own on the apartment: it may only cancel that call's work,
// must not block, and must be safe against the object's other methods.
class IClientDeparture : public IUnknown {
 public:
  virtual void ClientDeparted() = 0;

 protected:
  ~IClientDeparture() = default;
};

// CoRegisterClassObject's uses: every activation uses the one class object.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Registers `factory` (an IClassFactory) for CLSCTX_LOCAL_SERVER with
// REGCLS_MULTIPLEUSE; *cookie names the registration. E_INVALIDARG for
// another context or use or a factory that is not a class object,
// CO_E_NOTINITIALIZED off a single-threaded apartment thread, CO_E_OBJISREG
// when a server of the class is registered already, or the endpoint's
// failure (E_ACCESSDENIED when the root's group refuses this process).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
// Called on the registering thread: stops taking connections, closes the
// registration's connections (their run-downs are queued to its apartment)
// and gives up the endpoint and its lock. The class object is no longer
// called or held once it returns, so the server may destroy it: a creation
// or lock still queued is answered RPC_E_DISCONNECTED, and the run-downs no
// longer undo the locks. E_INVALIDARG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);

// The server-process count: the new count.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

namespace platform {

// Connections a registered class serves at once; one more is turned away
// with ERROR_REQ_NOT_ACCEP.
inline constexpr size_t kMaxServerConnections = 64;
// The descriptors the server holds for each connection it serves: the
// socket and the two ends of its reader's wake-up pipe.
inline constexpr size_t kConnectionOpenFiles = 3;
// Connections turned away that a class still holds (one descriptor each),
// to read what they sent until they hang up.
inline constexpr size_t kMaxRefusedConnections = 64;

// How long a server waits for its client to take any byte of a reply ready
// for it before it shuts the connection down. $MK900_REPLY_TAKE_MS in the
// server's environment sets a shorter time in milliseconds.
inline constexpr std::chrono::seconds kReplyTakeTime{30};
inline constexpr char kReplyTakeTimeVariable[] = "MK900_REPLY_TAKE_MS";
// What one connection may hold of its requests and replies.
inline constexpr size_t kMaxUnansweredRequests = 4;
inline constexpr size_t kMaxUnansweredBytes = size_t{32} << 20;
// The objects and interfaces one connection holds at once.
inline constexpr size_t kMaxConnectionObjects = 32;

// What runs when CoReleaseServerProcess brings the count back to zero
// (empty: nothing).
void set_server_process_zero_hook(std::function<void()> hook);

}  // namespace platform
