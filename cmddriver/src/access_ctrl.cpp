/*
 * Serialises driver entry points with one named global mutex and the shared gCtrlState. Entering
 * locks the mutex and records the new state; leaving records the next state and then unlocks.
 * InitialAccessCtrl must create the mutex before AccessCtrl or Scope are used. Scope enters as
 * CTRL_COMMAND and leaves to CTRL_IDLE only if its entry succeeded.
 */
#include "cmddriver/access_ctrl.h"

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"

CAccessCtrl::~CAccessCtrl() { ReleaseAccessCtrl(); }

BOOL CAccessCtrl::InitialAccessCtrl(const char* name) {
  DebugPrint(14, "=>InitialAccessCtrl, object name=%s", name);
  DWORD error = 0;
  CPlatform* platform = GetPlatform();
  const BOOL result = platform != nullptr ? platform->MyCreateMutex(&m_hMutex, nullptr, &error, TRUE, name) : FALSE;
  // When the platform gave no error code, or there is no platform, kErrResource is reported
  // instead.
  if (!result) gErrorCode = error != 0 ? error : kErrResource;
  DebugPrint(14, "<=InitialAccessCtrl=%d", result);
  return result;
}

BOOL CAccessCtrl::AccessCtrl(const char* name, DWORD dwNewState, BOOL bLeave) {
  DWORD error = 0;
  CPlatform* platform = GetPlatform();
  if (bLeave) {
    DebugPrint(14, "OUT  AccessCtrl (%s) in", name);
    // The state is written while the mutex is still held, so a thread that
    // enters right after the release sees the state this leave sets.
    gCtrlState = dwNewState;
    if (platform != nullptr) platform->MyUnlockMutex(&m_hMutex, &error);
    DebugPrint(14, "  AccessCtrl (%s) out", name);
    return TRUE;
  }
  // During a job, a caller is refused at once with kErrBusy, before any attempt at the mutex.
  if (gCtrlState == CTRL_JOB) {
    DebugPrint(14, "AccessCtrl (%s) gCtrlState == CTRL_JOB return FALSE", name);
    gErrorCode = kErrBusy;
    return FALSE;
  }
  DebugPrint(14, "IN  AccessCtrl (%s) in", name);
  if (platform == nullptr || !platform->MyLockMutex(&m_hMutex, &error, FALSE)) {
    gErrorCode = kErrBusy;
    return FALSE;
  }
  gCtrlState = dwNewState;
  DebugPrint(14, "  AccessCtrl (%s) out", name);
  return TRUE;
}

void CAccessCtrl::ReleaseAccessCtrl() {
  // A mutex that was never created, or was already released, is skipped, so a second release does
  // nothing.
  if (m_hMutex == nullptr) return;
  if (CPlatform* platform = GetPlatform()) platform->MyDestroyMutex(&m_hMutex);
}

CAccessCtrl::Scope::Scope(CAccessCtrl& access, const char* name)
    : access_(access), name_(name), entered_(access.AccessCtrl(name, CTRL_COMMAND, FALSE) != FALSE) {}

CAccessCtrl::Scope::~Scope() {
  if (entered_) access_.AccessCtrl(name_, CTRL_IDLE, TRUE);
}
