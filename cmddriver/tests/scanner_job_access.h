// Read access to the scanner object's job state for the scan-job tests: the
// members are protected, so the tests reach them through member pointers
// taken in a derived class.
#pragma once

#include "cmddriver/driver_entry.h"
#include "cmddriver/scanner.h"

namespace scanner_testing {

struct JobAccess : CScanner {
  // The driver's scanner object as the exports reach it (asking the factory
  // again would select the device anew under a running job).
  static CScanner& scanner() { return *cmddriver::g_pScanner; }
  static ScanParam& fw() { return *(scanner().*(&JobAccess::pFWparam)); }
  static ScanParam& ap() { return *(scanner().*(&JobAccess::m_pAPparam)); }
  static ScaleVar& scale() { return scanner().*(&JobAccess::scaleVar); }
  static PaddedWidth& padded(BYTE mode) { return (scanner().*(&JobAccess::m_PaddedWidth))[mode]; }
  static BOOL& flag(BOOL CScanner::*member) { return scanner().*member; }
  static constexpr BOOL CScanner::*kScaled = &JobAccess::bScaled;
  static constexpr BOOL CScanner::*kResize = &JobAccess::bResize;
  static constexpr BOOL CScanner::*kHostLineart = &JobAccess::bHostLineart;
  static constexpr BOOL CScanner::*kHostHalftone = &JobAccess::bHostHalftone;
  static constexpr BOOL CScanner::*kInAPJob = &JobAccess::bInAPJobState;
  static constexpr BOOL CScanner::*kStartScanFailed = &JobAccess::bStartScanFailed;
  static std::atomic<DWORD>& inDriverJob() { return scanner().*(&JobAccess::bInDriverJobState); }
  static std::atomic<LONG>& apPage() { return scanner().*(&JobAccess::dwAPPage); }
  static std::atomic<LONG>& apPageIndex() { return scanner().*(&JobAccess::dwAPPageIndex); }
  static std::atomic<DWORD>& threadState(WORD id) { return (scanner().*(&JobAccess::ThreadState))[id]; }
  static std::unique_ptr<ImageHeader[]>& headers() { return scanner().*(&JobAccess::pImageHeader); }
  static ThreadParam& thread(WORD id) { return (scanner().*(&JobAccess::m_ThreadParam))[id]; }
  static void skipToLastLine(LONG index) { (scanner().*(&JobAccess::SkipToLastLine))(index); }
};

}  // namespace scanner_testing
