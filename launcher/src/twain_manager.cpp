/*
 * Supplies the memory and callback entry points given to a data source, and the process-wide table
 * of sessions they reach. A source's notifications arrive through DSM_Entry, which finds the
 * session by the destination's Id and passes the message to Notify. Session numbers are reserved
 * before their session exists and filled in later; all table access and the Notify call run under
 * SessionLock().
 */
#include "launcher/twain_manager.h"

#include <map>

#include "platform/global_memory.h"

namespace {

// The open sessions by number, and numbers reserved for sessions being
// opened (null); guarded by SessionLock().
std::map<int, std::unique_ptr<CTWAINSession>> g_mapSessions;

}  // namespace

extern "C" TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data) {
  if (!origin || !destination) return TWRC_FAILURE;
  TW_UINT16 notification = 0;
  // Only DAT_NULL messages and invoked callbacks are accepted; for DAT_NULL the message itself is
  // the notification.
  if (dat == DAT_NULL) {
    notification = msg;
  } else if (dat == DAT_CALLBACK && msg == MSG_INVOKE_CALLBACK && data) {
    notification = static_cast<TW_UINT16>(static_cast<const TW_CALLBACK*>(data)->Message);
  } else {
    return TWRC_FAILURE;
  }
  const TW_UINT32 id = destination->Id;
  std::lock_guard lock(SessionLock());
  auto it = g_mapSessions.find(static_cast<int>(id));
  // Notify runs with the lock held, so it must not take SessionLock itself; a reserved number with
  // no session yet is ignored.
  if (it != g_mapSessions.end() && it->second) it->second->Notify(notification);
  return TWRC_SUCCESS;
}

TW_HANDLE DSM_MemAllocate(TW_UINT32 size) {
  // A zero size yields no block rather than an empty one.
  return size == 0 ? nullptr : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
}

void DSM_MemFree(TW_HANDLE handle) {
  if (handle) GlobalFree(handle);
}

TW_MEMREF DSM_MemLock(TW_HANDLE handle) { return handle ? GlobalLock(handle) : nullptr; }

void DSM_MemUnlock(TW_HANDLE handle) {
  if (handle) GlobalUnlock(handle);
}

const TW_ENTRYPOINT& ManagerEntryPoints() {
  static const TW_ENTRYPOINT entry_points{sizeof(TW_ENTRYPOINT), DSM_Entry,   DSM_MemAllocate,
                                          DSM_MemFree,           DSM_MemLock, DSM_MemUnlock};
  return entry_points;
}

std::mutex& SessionLock() {
  static std::mutex lock;
  return lock;
}

int ReserveSessionNumber() {
  std::lock_guard lock(SessionLock());
  int number = 1;
  while (g_mapSessions.count(number)) ++number;
  // The null entry keeps the number reserved while its session is built.
  g_mapSessions[number] = nullptr;
  return number;
}

void RegisterSession(int number, std::unique_ptr<CTWAINSession> session) {
  std::lock_guard lock(SessionLock());
  g_mapSessions[number] = std::move(session);
}

CTWAINSession* FindSession(int number) {
  std::lock_guard lock(SessionLock());
  auto it = g_mapSessions.find(number);
  // The pointer is returned after the lock is dropped and stays owned by the table only until
  // UnregisterSession.
  return it == g_mapSessions.end() ? nullptr : it->second.get();
}

std::unique_ptr<CTWAINSession> UnregisterSession(int number) {
  std::unique_ptr<CTWAINSession> session;
  std::lock_guard lock(SessionLock());
  auto it = g_mapSessions.find(number);
  if (it == g_mapSessions.end()) return session;
  // The session is moved out under the lock, so its destructor runs in the caller after the lock
  // is released.
  session = std::move(it->second);
  g_mapSessions.erase(it);
  return session;
}
