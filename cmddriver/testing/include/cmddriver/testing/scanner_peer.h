// The tests' view of a scanner object's state: CScanner names this class as
// its friend, so the tests read and set the job's state without taking
// member pointers. Every call works on `scanner`, by default the object the
// C API holds (asking the factory again would select the device anew under a
// running job).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "cmddriver/scanner.h"

namespace cmddriver::testing {

class ScannerPeer {
 public:
  static CScanner& scanner();
  // Makes `scanner` the process's scanner object in place of the factory's
  // (released first); InitializeDriver then starts it as it would the
  // factory's own, and TerminateDriver releases it.
  static void install(std::unique_ptr<CScanner> scanner);

  // The application's record and the device record.
  static ScanParam& ap(CScanner& s = scanner()) { return *s.m_pAPparam; }
  static ScanParam& fw(CScanner& s = scanner()) { return *s.pFWparam; }
  static MachineQuirks& quirks(CScanner& s = scanner()) { return s.m_Quirks; }
  // The object's INQUIRY copy, as its class's initialisation left it.
  static InquiryData& inquiry(CScanner& s = scanner()) { return s.m_Inquiry; }

  // The conversion configuration.
  static CScanner::ScaleVar& scale(CScanner& s = scanner()) { return s.scaleVar; }
  static CScanner::PaddedWidth& padded(BYTE mode, CScanner& s = scanner()) { return s.m_PaddedWidth[mode]; }
  static BOOL& scaled(CScanner& s = scanner()) { return s.bScaled; }
  static BOOL& hostLineart(CScanner& s = scanner()) { return s.bHostLineart; }
  static BOOL& hostHalftone(CScanner& s = scanner()) { return s.bHostHalftone; }
  static BOOL& hostDropout(CScanner& s = scanner()) { return s.bHostDropout; }
  static std::vector<BYTE>& resizeLines(int side, CScanner& s = scanner()) { return s.m_ResizeLines[side]; }

  // The job state.
  static BOOL& inAPJob(CScanner& s = scanner()) { return s.bInAPJobState; }
  static BOOL& startScanFailed(CScanner& s = scanner()) { return s.bStartScanFailed; }
  static std::atomic<DWORD>& inDriverJob(CScanner& s = scanner()) { return s.bInDriverJobState; }
  static std::atomic<LONG>& apPage(CScanner& s = scanner()) { return s.dwAPPage; }
  static std::atomic<LONG>& ioPage(CScanner& s = scanner()) { return s.dwIOPage; }
  static std::atomic<LONG>& ioPageIndex(CScanner& s = scanner()) { return s.dwIOPageIndex; }
  static BOOL& batch(CScanner& s = scanner()) { return s.bBatchScan; }
  // The blocks a batch job's rings may grow to.
  static DWORD maxPages(CScanner& s = scanner()) { return s.dwMaxPage; }
  // The blocks in stage `id`'s rings now, looked at while neither the
  // stage nor the application side changes them.
  static DWORD blocks(WORD id, CScanner& s = scanner());
  // Takes (true) or gives back (false) the application side's mutex, which
  // its owner may take again: while the caller holds it, a batch job's
  // stages cannot make room in the rings the application reads, nor the
  // scaling stage write to them.
  static void holdApplicationSide(bool hold, CScanner& s = scanner());
  // Waits until `done` holds, looking at each signal of the job's progress
  // event (and at least every 100 ms); false when `limit` passed first.
  static bool await(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60),
                    CScanner& s = scanner());

  // The page ring and the job's threads.
  static std::unique_ptr<ImageHeader[]>& headers(CScanner& s = scanner()) { return s.pImageHeader; }
  static ThreadParam& thread(WORD id, CScanner& s = scanner()) { return s.m_ThreadParam[id]; }
  static std::atomic<DWORD>& threadState(WORD id, CScanner& s = scanner()) { return s.ThreadState[id]; }
  static HTHREAD dataInThread(CScanner& s = scanner()) { return s.m_Stages.Thread(THREADID_DATAIN); }
  static void skipToLastLine(LONG index, CScanner& s = scanner()) { s.SkipToLastLine(index); }

  // What the object keeps for the next job.
  static CScanner::ScanLengthTuning& tuning(size_t entry, CScanner& s = scanner()) { return s.m_Tuning[entry]; }
  static std::vector<BYTE>& concernAreas(CScanner& s = scanner()) { return s.m_ConcernAreas; }
  static std::array<BYTE, 6> padColor(CScanner& s = scanner()) { return s.m_Gamma.padColor(); }

  // The record helpers of the class.
  static DWORD bytesPerLine(const ScanParam& p) { return CScanner::BytesPerLine(p); }
  static DWORD lineCount(const ScanParam& p) { return CScanner::LineCount(p); }
};

}  // namespace cmddriver::testing
