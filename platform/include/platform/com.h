// The COM runtime in process: apartments of threads, activation of classes
// whose servers are shared libraries, and their unloading.
//
// - Apartments: a thread joins one with CoInitializeEx before it activates
//   anything. COINIT_APARTMENTTHREADED makes it a single-threaded apartment
//   with a message queue (platform/message_queue.h) that carries the calls
//   delivered to its objects; COINIT_MULTITHREADED makes it a member of the
//   multithreaded apartment. Calls without CoInitializeEx fail with
//   CO_E_NOTINITIALIZED.
// - In-process servers: a class is registered as
//   HKCR\CLSID\{clsid}\InprocServer32 = the library's absolute path. The
//   library is loaded only from inside the root's install folders (the
//   Windows folder, the system folder, Program Files), by a path without
//   "..": any other registration fails with REGDB_E_CLASSNOTREG, loads
//   nothing and is reported on stderr, since the registry can be written by
//   more users than those folders. A registered file that does not load
//   gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND); a library without
//   DllGetClassObject gives CO_E_ERRORINDLL.
// - A server library exports, extern "C" with default visibility:
//     HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
//     HRESULT DllCanUnloadNow();  // S_OK when no object or lock is left
//   It stays loaded until CoFreeUnusedLibraries finds DllCanUnloadNow ==
//   S_OK, or until the process ends.
//
// Names stay in the global namespace, as the system's code uses them.
#pragma once

#include "platform/com_interfaces.h"
#include "platform/types.h"

// CoInitializeEx models; the other Windows flags are accepted and ignored.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Where a class may be activated. CLSCTX_ALL tries the in-process server
// first.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

using DllGetClassObjectFunction = HRESULT(REFCLSID clsid, REFIID riid, void** ppv);
using DllCanUnloadNowFunction = HRESULT();

// S_OK for the thread's first call, S_FALSE for a further call with the same
// model (each needs its CoUninitialize), RPC_E_CHANGED_MODE for the other
// model (not counted). E_INVALIDARG for a non-null `reserved`.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// Ends one CoInitializeEx of the thread. When the last one ends, a
// single-threaded apartment stops taking calls and the calls still queued
// for it are dropped.
void CoUninitialize();

// The class object of `clsid`: REGDB_E_CLASSNOTREG when no context of
// `context` serves the class. `server_info` must be null (no remote
// machines).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info, REFIID riid, void** ppv);
// A new object of `clsid` through its class object's CreateInstance.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// Unloads every in-process server library whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The process's COM security. Accepted and ignored: who may reach a server
// is decided by its endpoint's file mode (the root's sharing setting), not
// by a security descriptor or authentication levels. Always S_OK.
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;
HRESULT CoInitializeSecurity(const void* security_descriptor, LONG auth_service_count, void* auth_services,
                             void* reserved1, DWORD authn_level, DWORD imp_level, void* auth_list, DWORD capabilities,
                             void* reserved3);

// Memory that crosses a COM boundary: the callee allocates a result with
// CoTaskMemAlloc, the caller frees it with CoTaskMemFree. Null when there is
// no memory; 0 bytes give a block of their own. Freeing null does nothing.
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* block);

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (any case); CO_E_CLASSSTRING
// for anything else (program ids are not looked up). A null text gives the
// null GUID and S_OK, as on Windows.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);

namespace platform {

// Closes every connection of this process to local servers, as a process
// that stops does: the calls that wait for a server's reply fail at once
// with RPC_E_DISCONNECTED, as do later calls on their proxies, and each
// server sees its client leave (which ends that client's work there); a
// connection made afterwards closes at once. For a program that the user
// stops while one of its calls waits.
void disconnect_local_servers();

}  // namespace platform
