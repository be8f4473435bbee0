#include "cmddriver/testing/scanner_peer.h"

#include <utility>

#include "cmddriver/driver_entry.h"

namespace cmddriver::testing {

CScanner& ScannerPeer::scanner() { return *g_pScanner; }

void ScannerPeer::install(std::unique_ptr<CScanner> scanner) {
  CScanner::InstallScannerObject(std::move(scanner));
  // The C API takes the object from the factory again when it starts.
  g_pScanner = nullptr;
}

DWORD ScannerPeer::blocks(WORD id, CScanner& s) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  // A stage grows its rings under its own mutex or, before a page, under
  // its readers': with all of them held (in the order of the ids) nothing
  // changes them.
  for (HMUTEX& mutex : s.ThreadMutex) {
    if (mutex != nullptr) os->MyLockMutex(&mutex, &error, TRUE);
  }
  const BufferPageSet* set = s.m_BufferPageSet[id].get();
  const DWORD count = set != nullptr ? set->dwPageCount : 0;
  for (size_t k = kThreadIdCount; k-- > 0;) {
    if (s.ThreadMutex[k] != nullptr) os->MyUnlockMutex(&s.ThreadMutex[k], &error);
  }
  return count;
}

void ScannerPeer::holdApplicationSide(bool hold, CScanner& s) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  if (hold) {
    os->MyLockMutex(&s.ThreadMutex[THREADID_APREAD], &error, TRUE);
  } else {
    os->MyUnlockMutex(&s.ThreadMutex[THREADID_APREAD], &error);
  }
}

bool ScannerPeer::await(const std::function<bool()>& done, std::chrono::seconds limit, CScanner& s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const cmddriver::JobProgress::Ticket seen = s.m_Progress.ticket();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    s.m_Progress.wait(seen, 100);
  }
}

}  // namespace cmddriver::testing
