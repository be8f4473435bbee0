// CWinPlatform: the singleton, threads, mutexes, conditions, spool files, the
// temporary folder and the memory size. The USB and SCSI operations are in
// win_platform_usb.cpp.
#include "cmddriver/win_platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/export_guard.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/os_version.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/thread.h"

namespace {

// g_platform_lock guards g_singleton and g_pPlatform; GetPlatform, CreateWinPlatform,
// ReleasePlatform and the destructor each take it before touching either pointer.
std::mutex g_platform_lock;
// g_singleton is the one CWinPlatform object and g_pPlatform the pointer GetPlatform hands out;
// the destructor clears whichever of them still points at the dying object, so neither is left
// dangling.
CWinPlatform* g_singleton = nullptr;
CPlatform* g_pPlatform = nullptr;

// Thrown by ExitCurrentThread and caught by the thread body that
// CreateNewThread wraps around the thread function.
struct ThreadExit {};

using cmddriver::low32;

// The driver's code for a named object that could not be made: the root's
// objects held by another process past their bound (in a shared root,
// possibly another member's) leave the scanner busy; anything else is a
// lack of system resources.
DWORD ObjectCreationError() { return platform::last_error() == ERROR_BUSY ? kErrBusy : kErrResource; }

// Only called after a wait that did not return WAIT_OBJECT_0, so every other status, including
// WAIT_FAILED itself, is reported as WAIT_FAILED.
const char* wait_status_text(DWORD status) {
  switch (status) {
    case WAIT_ABANDONED: return "WAIT_ABANDONED";
    case WAIT_TIMEOUT: return "WAIT_TIMEOUT";
    default: return "WAIT_FAILED";
  }
}

// The system's message for an error number, in US English.
std::string system_message(DWORD error) {
  // Only four codes have a fixed text; any other number falls back to its decimal form, so 5 gives
  // "Error 5.".
  switch (error) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case WAIT_TIMEOUT: return "The wait operation timed out.";
    case ERROR_NOT_OWNER: return "Attempt to release mutex not owned by caller.";
    default: return "Error " + std::to_string(error) + ".";
  }
}

}  // namespace

// Made lazily on first use; if the nothrow allocation fails this returns null and the next call
// tries again.
CPlatform* GetPlatform() {
  std::lock_guard lock(g_platform_lock);
  if (g_pPlatform == nullptr) {
    if (g_singleton == nullptr) g_singleton = new (std::nothrow) CWinPlatform();
    g_pPlatform = g_singleton;
  }
  return g_pPlatform;
}

// Sets only g_singleton; a later GetPlatform finds it and adopts the same object instead of making
// a second one.
CWinPlatform* CWinPlatform::CreateWinPlatform() {
  std::lock_guard lock(g_platform_lock);
  if (g_singleton == nullptr) g_singleton = new (std::nothrow) CWinPlatform();
  return g_singleton;
}

// The pointer is taken and cleared under the lock but deleted outside it, because the destructor
// takes the same non-recursive std::mutex and would deadlock otherwise.
void ReleasePlatform() {
  CPlatform* platform = nullptr;
  {
    std::lock_guard lock(g_platform_lock);
    platform = g_pPlatform;
    g_pPlatform = nullptr;
  }
  delete platform;
}

// The version numbers gate USB work later: GetDeviceList enumerates only when the major version is
// at least 5, and OpenUSBDevice sets the time-out only when it is 5 or more with a non-zero minor.
CWinPlatform::CWinPlatform() {
  const platform::OsVersion version = platform::os_version();
  m_dwMajorVersion = version.major;
  m_dwMinorVersion = version.minor;
}

CWinPlatform::~CWinPlatform() {
  std::lock_guard lock(g_platform_lock);
  if (g_singleton == this) g_singleton = nullptr;
  if (g_pPlatform == this) g_pPlatform = nullptr;
}

// ---- threads ----

BOOL CWinPlatform::CreateNewThread(HTHREAD* phThread, PTHREAD_PROC proc, void* argument, DWORD* pThreadId) {
  // The lambda captures proc and argument by value, so they outlive this call; on any failure the
  // handle is set to null and the object freed.
  auto* thread = new (std::nothrow) platform::Thread();
  // The thread's entry is a boundary too: what its procedure throws ends
  // the thread, never the process.
  if (thread == nullptr || !thread->start([proc, argument]() -> DWORD {
        return cmddriver::guarded("CWinPlatform thread", [&]() -> DWORD {
          try {
            return proc(argument);
          } catch (const ThreadExit&) {
            return 0;
          }
        });
      })) {
    DebugPrint(1, "CWinPlatform::CreateNewThread error = %d", platform::last_error());
    delete thread;
    *phThread = nullptr;
    return FALSE;
  }
  *phThread = thread;
  // The id is written only when the caller asked for it.
  if (pThreadId != nullptr) *pThreadId = thread->id();
  return TRUE;
}

// Blocks without limit until the thread returns, then frees its object; a null handle returns at
// once, so a second call does nothing.
void CWinPlatform::WaitThreadEnd(HTHREAD* phThread) {
  if (*phThread == nullptr) return;
  (*phThread)->join(INFINITE);
  delete *phThread;
  *phThread = nullptr;
}

// Unwinds the calling thread's stack up to the catch in the body CreateNewThread built, which then
// returns 0 as the thread's result.
void CWinPlatform::ExitCurrentThread() { throw ThreadExit{}; }

// ---- mutexes ----
//
// A global mutex is a named object of the system root, which only the user
// that owns the root can reach; the layer keeps the root's object folder
// private, so there is no separate access list to set up.

BOOL CWinPlatform::MyCreateMutex(HMUTEX* phMutex, void*, DWORD* pErr, BOOL bGlobal, const char* name) {
  platform::Mutex mutex;
  if (bGlobal) {
    char object_name[kPlatformPathSize + 32];
    // A name "dev" gives "Global\dev_CtrlMutex"; GetSCSIDeviceList passes the device path here, so
    // its probe and the device's access control meet on the same object.
    std::snprintf(object_name, sizeof(object_name), "Global\\%s_CtrlMutex", name);
    mutex = platform::Mutex::create(object_name, false);
  } else {
    mutex = platform::Mutex::create(false);
  }
  *phMutex = mutex.valid() ? new (std::nothrow) platform::Mutex(std::move(mutex)) : nullptr;
  if (*phMutex == nullptr) {
    *pErr = ObjectCreationError();
    DebugPrint(1, "CWinPlatform::MyCreateMutex %s error, LastError = %d", "CreateMutex", platform::last_error());
    return FALSE;
  }
  return TRUE;
}

void CWinPlatform::MyDestroyMutex(HMUTEX* phMutex) {
  delete *phMutex;
  *phMutex = nullptr;
}

BOOL CWinPlatform::MyLockMutex(HMUTEX* phMutex, DWORD* pErr, BOOL bWaitForever) {
  DebugPrint(16, "CWinPlatform::MyLockMutex (0x%08x)", low32(*phMutex));
  // A null handle counts as a lock taken, and pErr is left as it was.
  if (*phMutex == nullptr) return TRUE;
  *pErr = 0;
  // Without bWaitForever the wait is bounded by kMutexLockTimeoutMs; a time-out or a failed wait
  // returns FALSE with kErrBusy.
  const DWORD status = (*phMutex)->wait(bWaitForever ? INFINITE : kMutexLockTimeoutMs);
  if (status == WAIT_OBJECT_0) return TRUE;
  DebugPrint(1, "CWinPlatform::MyLockMutex Wait status = %s", wait_status_text(status));
  // The previous owner died holding the mutex, which now belongs to this
  // thread: the lock is taken. What that owner left on the device (a page
  // still being scanned) is the next scan job's to clear.
  if (status == WAIT_ABANDONED) return TRUE;
  *pErr = kErrBusy;
  return FALSE;
}

BOOL CWinPlatform::MyUnlockMutex(HMUTEX* phMutex, DWORD* pErr) {
  DebugPrint(16, "CWinPlatform::MyUnlockMutex (0x%08x)", low32(*phMutex));
  // A null handle makes unlocking a no-op that reports success and leaves pErr untouched.
  if (*phMutex == nullptr) return TRUE;
  if (!(*phMutex)->release()) {
    DebugPrint(1, "CWinPlatform::MyUnlockMutex ReleaseMutex error = %d", platform::last_error());
    *pErr = kErrResource;
    return FALSE;
  }
  *pErr = 0;
  return TRUE;
}

// ---- conditions: one manual-reset event each ----

BOOL CWinPlatform::MyCreateCond(HCOND* phCond, void*, DWORD* pErr, BOOL, const char* name) {
  // A non-empty name makes a named event that other openers of that name share; otherwise the
  // event is unnamed.
  platform::Event event = (name != nullptr && name[0] != '\0') ? platform::Event::create(name, true, false)
                                                               : platform::Event::create(true, false);
  *phCond = event.valid() ? new (std::nothrow) platform::Event(std::move(event)) : nullptr;
  if (*phCond == nullptr) {
    *pErr = ObjectCreationError();
    DebugPrint(1, "CWinPlatform::MyCreateCond %s error: %d", "CreateEvent", platform::last_error());
    return FALSE;
  }
  return TRUE;
}

// Reports whether there was a handle to close; a null handle gives FALSE.
BOOL CWinPlatform::MyDestroyCond(HCOND* phCond) {
  const BOOL closed = *phCond != nullptr ? TRUE : FALSE;
  delete *phCond;
  *phCond = nullptr;
  return closed;
}

BOOL CWinPlatform::MyWaitCond(HCOND* phCond, void*, DWORD* pErr, DWORD dwTimeoutMs) {
  *pErr = 0;
  DebugPrint(15, "    CWinPlatform::MyWaitCond WaitForSingleObject");
  DWORD status = WAIT_FAILED;
  if (*phCond != nullptr) {
    status = (*phCond)->wait(dwTimeoutMs);
  } else {
    // With no handle the status stays WAIT_FAILED and the last error is set so that the log reads
    // "The handle is invalid.".
    platform::set_last_error(ERROR_INVALID_HANDLE);
  }
  BOOL result = TRUE;
  if (status != WAIT_OBJECT_0) {
    char text[64];
    std::snprintf(text, sizeof(text), "Wait status = %s", wait_status_text(status));
    DebugPrint(1, "CWinPlatform::MyWaitCond %s error: %s", text,
               system_message(status == WAIT_TIMEOUT ? WAIT_TIMEOUT : platform::last_error()).c_str());
    *pErr = kErrBusy;
    result = FALSE;
  }
  // The event is manual-reset, so it is cleared after every wait, success or failure; otherwise it
  // would stay set and the next wait would return at once.
  if (*phCond != nullptr) (*phCond)->reset();
  DebugPrint(15, "    CWinPlatform::MyWaitCond ret = %d", result);
  return result;
}

BOOL CWinPlatform::MySignalCond(HCOND* phCond, DWORD* pErr) {
  *pErr = 0;
  DebugPrint(15, "    CWinPlatform::MySignalCond SetEvent");
  // Signalling a null handle does nothing and still reports success.
  if (*phCond != nullptr) (*phCond)->set();
  return TRUE;
}

// ---- files ----

namespace {

BOOL read_failed(const char* failure) {
  DebugPrint(3, "*** ReadFromFile.%s, error = %d *** ", failure, platform::last_error());
  return FALSE;
}

BOOL write_failed(const char* failure) {
  DebugPrint(3, "*** WriteToFile.%s, LastError = %d *** ", failure, platform::last_error());
  return FALSE;
}

}  // namespace

BOOL CWinPlatform::ReadFromFile(const char* name, ULONGLONG offset, DWORD count, void* buffer) {
  // A zero count returns before the open, so no file is created for it.
  if (count == 0) return TRUE;
  // open_always creates a missing file instead of failing the open.
  const platform::File file = platform::File::open(name, platform::FileAccess::read_write,
                                                   platform::FileCreation::open_always, {.own_output = true});
  return ReadFromFile(file, offset, count, buffer);
}

BOOL CWinPlatform::ReadFromFile(const platform::File& file, ULONGLONG offset, DWORD count, void* buffer) {
  if (count == 0) return TRUE;
  if (!file) return read_failed("OpenFile error");
  const auto got = file.read_at(offset, buffer, count);
  if (!got) return read_failed("ReadFile error");
  // A short read is a failure even though part of the data may already be in the buffer.
  if (*got != count) return read_failed("ReadFile size mismatch");
  return TRUE;
}

BOOL CWinPlatform::WriteToFile(const char* name, DWORD count, const void* buffer) {
  if (count == 0) return TRUE;
  platform::File file = platform::File::open(name, platform::FileAccess::read_write,
                                             platform::FileCreation::open_always, {.own_output = true});
  if (!file) return write_failed("OpenFile error");
  // Appends at the current end of the file; offsets are used only by the handle overload below.
  return file.append(buffer, count) ? TRUE : write_failed("WriteFile error");
}

BOOL CWinPlatform::WriteToFile(platform::File& file, ULONGLONG offset, DWORD count, const void* buffer) {
  if (count == 0) return TRUE;
  if (!file) return write_failed("OpenFile error");
  return file.write_at(offset, buffer, count) ? TRUE : write_failed("WriteFile error");
}

BOOL CWinPlatform::GetTempFilePath(char* buffer, DWORD length, const char* name) {
  std::string path = platform::SystemRoot::temp_dir().string();
  // A missing trailing slash is added first, so "/tmp" and the name "a.dat" give "/tmp/a.dat",
  // which needs a length of at least 11 for the terminator.
  if (path.empty() || path.back() != '/') path.push_back('/');
  if (name != nullptr) path.append(name);
  // A zero length leaves the buffer untouched; a buffer that is too small is emptied before FALSE.
  if (length == 0) return FALSE;
  if (path.size() + 1 > length) {
    buffer[0] = '\0';
    return FALSE;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL CWinPlatform::CreateEmptyFile(const char* name) {
  if (TruncateFile(name)) return TRUE;
  DebugPrint(15, "CreateFile error = %d", platform::last_error());
  return FALSE;
}

BOOL CWinPlatform::TruncateFile(const char* name) {
  // create_always cuts an existing file to zero and makes a missing one; the temporary File closes
  // its handle at the end of the statement.
  return platform::File::open(name, platform::FileAccess::read_write, platform::FileCreation::create_always,
                              {.own_output = true})
                 .is_open()
             ? TRUE
             : FALSE;
}

BOOL CWinPlatform::RemoveFile(const char* name) {
  if (platform::remove_file(name)) return TRUE;
  DebugPrint(15, "DeleteFile error = %d", platform::last_error());
  return FALSE;
}

ULONGLONG CWinPlatform::GetTotalMemory() { return platform::total_physical_memory(); }
