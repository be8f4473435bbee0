// CTWAINwrap: the scan engine that turns the launcher's scan steps into a
// TWAIN conversation with the scanner's data source, through a session
// (twain_session.h) registered under the engine's instance number. It
// translates the scan-information record and its option string into
// capabilities, enables the source without its user interface, waits for
// the transfer while pumping the thread's messages, reads the image in
// memory transfers of whole lines straight into the launcher's buffer, and
// maps TWAIN results to launcher status codes.
//
// CTWAINwrapOver, the MK900's engine, answers a fixed tone table.
//
// All operations run on the launcher's thread. Without a session (no
// INITIALIZE, or a failed one) Config, Start, Finish and GetADFStatus
// answer FAIL, Read 0 bytes with FAIL, and Cancel and Uninitialize OK.
#pragma once

#include <functional>
#include <string>

#include "common/log_client.h"
#include "launcher/hardware_interface.h"
#include "launcher/twain_protocol.h"
#include "platform/clock.h"

class CTWAINSession;
namespace platform {
class Event;
}

inline constexpr char16_t kTwainWrapFeature[] = u"CTWAINwrap Interface";

// How Start waits for the source to be ready: while the thread's queue is
// empty it calls `sleep` with `step_ms` and counts that as idle time; past
// `limit_ms` of idle time it gives up with USERCANCEL.
struct TwainIdleWait {
  std::function<void(DWORD)> sleep = platform::sleep_ms;
  DWORD step_ms = 10;
  DWORD limit_ms = 30000;
};

class CTWAINwrap : public virtual CLogClientSet {
 public:
  CTWAINwrap();
  // Ends a session that is still open.
  ~CTWAINwrap() override;
  CTWAINwrap(const CTWAINwrap&) = delete;
  CTWAINwrap& operator=(const CTWAINwrap&) = delete;

  // Opens a session on the source at `path`, with the smallest free
  // instance number; an open session is ended first. OK, OUT_OF_MEMORY,
  // DFDRECONFIG, NOTFOUND or FAIL.
  virtual _QLSTATUS Initialize(_QLSCANINFO* record, const std::u16string& path);
  // Ends the session; always OK. The instance number stays, but names no
  // session of this engine any more: another engine may take it.
  virtual _QLSTATUS Uninitialize(_QLSCANINFO* record);
  // ADF_PAGE, ADF_EMPTY or FAIL.
  virtual _QLSTATUS GetADFStatus();
  // Negotiates the record's settings and its option string (the string
  // whose address is in `Value`); the record's window is moved to the
  // origin. OK, FAIL or a mapped failure.
  virtual _QLSTATUS Config(_QLSCANINFO* record);
  // Starts a job, or the next image of one, and fills the image's geometry
  // into the record. OK, USERCANCEL, FAIL or a mapped failure.
  virtual _QLSTATUS Start(_QLSCANINFO* record);
  // Delivers the next whole lines of the image into `buffer` (at most
  // `size` bytes): the byte count, with `status` and `end` set when the
  // image has ended.
  virtual LONG Read(_QLSCANINFO* record, BYTE* buffer, LONG size, _QLSTATUS& status, bool& end);
  // Ends the image and, when the source has no further images, the job.
  virtual _QLSTATUS Finish(_QLSCANINFO* record);
  // Aborts the job; always OK.
  virtual _QLSTATUS Cancel();
  // Fills `length` entries of a tone table (256 of 8 bits, or 65536 of 16
  // bits when `length` is at least 65536) for `channel`; false when
  // `length` is below 256.
  virtual bool BuildToneTable(int channel, const _QLSCANINFO* record, void* table, int length);
  // The launcher status of a TWAIN result word.
  virtual _QLSTATUS MapResult(TW_UINT32 result);

  // Replaces how Start waits (tests shorten the idle limit).
  void SetIdleWait(TwainIdleWait wait) { m_IdleWait = std::move(wait); }
  // The instance number; 0 before the first session.
  int Instance() const { return m_nInstance; }

 private:
  CTWAINSession* Session() const { return m_pSession; }
  // Start's wait for the transfer: OK, or USERCANCEL.
  _QLSTATUS WaitForTransfer(CTWAINSession& session, platform::Event& event);
  // Reads TWEI_PAGENUMBER and TWEI_PAGESIDE into the record.
  void ReadPageInfo(CTWAINSession& session, _QLSCANINFO& record, bool after_transfer);
  // The source's private message failed by an exception: the session is
  // closed and the status is FAIL.
  _QLSTATUS CloseAfterFailure(CTWAINSession& session);

  ULONG m_ulBytesDone = 0;
  ULONG m_ulBytesTotal = 0;
  bool m_bJobActive = false;
  bool m_bJobEnded = false;
  bool m_bMorePending = false;
  int m_nInstance = 0;
  // The session this engine opened and has not ended (the registry owns
  // it), null when none. The engine reaches its session through this
  // alone, never by its number, which outlives the session.
  CTWAINSession* m_pSession = nullptr;
  _QLSTATUS m_lLastReadStatus = QLHARDWARE_STATUS_OK;
  TwainIdleWait m_IdleWait;
};

class CTWAINwrapOver : public CTWAINwrap {
 public:
  CTWAINwrapOver();
  // The fixed table for every channel, whatever the record says.
  bool BuildToneTable(int channel, const _QLSCANINFO* record, void* table, int length) override;
};
