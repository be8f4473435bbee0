/*
 * Turns the launcher's scan commands into calls on the TWAIN engine held in m_pTwain, which only
 * Initialize creates; while it is null, every other step answers a fixed status. ScanCommand
 * dispatches the commands that carry no image data and stores each result as the last status. Scan
 * drives a job through CONFIG, START, repeated SCAN reads and FINISH. During the job,
 * m_lScanStatus keeps an error from START or SCAN so that FINISH can report DOCSKEW. Read and
 * m_bEndPending together add one empty read after an image's final bytes.
 */
#include "ql4qrmhal.h"

#include <new>

#include "common/log_lines.h"
#include "platform/clock.h"

namespace {

// The text whose address a record's Value carries; null for none.
const char* TextAt(LONG_PTR value) { return reinterpret_cast<const char*>(value); }

// A number that travels in a record's Value: its low 32 bits.
LONG NumberIn(LONG_PTR value) { return static_cast<LONG>(static_cast<uint32_t>(value)); }

// Launcher statuses pass straight through as HRESULTs, so an error status keeps its numeric value
// in the return.
HRESULT AsHresult(_QLSTATUS status) { return static_cast<HRESULT>(status); }

}  // namespace

// m_pause starts as a real sleep; SetRetryPause can replace it before any class key is read.
CQL4QRMHAL::CQL4QRMHAL() : CLogClientSet(kQL4QRMHALFeature), m_pause(platform::sleep_ms) {
  CFuncTraceHolder trace;
  common::StartTrace(trace, *this, u"ctor<QL4QRMHAL>");
}

CQL4QRMHAL::~CQL4QRMHAL() {
  // The engine is deleted explicitly before the log line, so its session is closed before the
  // adapter reports its own end.
  m_pTwain.reset();
  common::LogInfo(*this, u"~ctor(QL4QRMHAL)");
}

HRESULT CQL4QRMHAL::ScanCommand(_QLSCANCOMMAND cmd, _QLSCANINFO* record, _QLSTATUS* status) {
  if (!status) return E_POINTER;
  _QLSTATUS result = QLHARDWARE_STATUS_OK;
  switch (cmd) {
    case QLSCAN_INITIALIZE: result = Initialize(record); break;
    case QLSCAN_UNINITIALIZE: result = Uninitialize(record); break;
    case QLSCAN_GETADFSTATUS:
    case QLSCAN_GETADFSTATUSEX: result = GetADFStatus(); break;
    case QLSCAN_CANCELSCAN: result = Cancel(); break;
    // This command always reports OK; its only result is the new friendly name.
    case QLSCAN_PUT_LIST_IN_FRIENDLY_NAME: PutListInFriendlyName(); break;
    default:
      // The remaining commands read or write the record, so with a null record they do nothing and
      // the result stays OK.
      if (!record) break;
      switch (cmd) {
        case QLSCAN_CUSTOMIZE_EVENT: result = CustomizeEvent(TextAt(record->Value), record); break;
        case QLSCAN_GETBORDERFILLSUPPORT:
        case QLSCAN_ISBORDERFILLENABLED:
        // Border fill is never offered: all three queries answer 0.
        case QLSCAN_CONTROLBORDERFILL: record->Value = 0; break;
        case QLSCAN_GETMINHEIGHT: record->Value = m_lMinHeight; break;
        case QLSCAN_GETMINWIDTH: record->Value = m_lMinWidth; break;
        case QLSCAN_SET_FRIENDLY_NUMBER: SetFriendlyNumber(NumberIn(record->Value)); break;
        default: break;
      }
  }
  *status = result;
  // Every command, unknown ones included, overwrites m_lLastStatus, even when nothing ran.
  m_lLastStatus = result;
  return S_OK;
}

HRESULT CQL4QRMHAL::Scan(_QLSCANCOMMAND cmd, _QLSCANINFO* record, LONG size, BYTE* buffer, LONG* written) {
  if (!written || !record) return E_POINTER;
  switch (cmd) {
    case QLSCAN_CONFIG: {
      // CONFIG opens a job, so an error kept from the previous job is cleared.
      m_lScanStatus = QLHARDWARE_STATUS_OK;
      const _QLSTATUS status = Config(record);
      *written = status;
      // LAMPWARMUP counts as an error status yet still lets CONFIG succeed; the caller sees the
      // status in `written`.
      return IsQLError(status) && status != QLHARDWARE_STATUS_LAMPWARMUP ? E_FAIL : S_OK;
    }
    case QLSCAN_START:
    case QLSCAN_SCAN: {
      if (!buffer) return E_POINTER;
      // START clears the job status and starts the engine's scan before doing the first read,
      // while SCAN only reads.
      if (cmd == QLSCAN_START) {
        m_lScanStatus = QLHARDWARE_STATUS_OK;
        const _QLSTATUS status = Start(record);
        if (IsQLError(status)) {
          m_lScanStatus = status;
          return AsHresult(status);
        }
      }
      _QLSTATUS status = QLHARDWARE_STATUS_OK;
      *written = Read(record, buffer, size, status);
      if (!IsQLError(status)) return S_OK;
      m_lScanStatus = status;
      return AsHresult(status);
    }
    case QLSCAN_FINISH: {
      *written = 0;
      const _QLSTATUS status = Finish(record);
      if (!IsQLError(status)) return S_OK;
      // A DOCSKEW kept from earlier in the job wins over FINISH's own error, but a successful
      // FINISH returns S_OK without reporting it.
      return AsHresult(m_lScanStatus == QLHARDWARE_STATUS_DOCSKEW ? QLHARDWARE_STATUS_DOCSKEW : status);
    }
    default: return S_OK;
  }
}

_QLSTATUS CQL4QRMHAL::Initialize(_QLSCANINFO* record) {
  // nothrow new turns an allocation failure into OUT_OF_MEMORY on the next line instead of an
  // exception.
  if (!m_pTwain) m_pTwain.reset(new (std::nothrow) CTWAINwrap);
  if (!m_pTwain) return QLHARDWARE_STATUS_OUT_OF_MEMORY;
  return m_pTwain->Initialize(record, m_strTwainDsPath);
}

_QLSTATUS CQL4QRMHAL::Uninitialize(_QLSCANINFO* record) {
  return m_pTwain ? m_pTwain->Uninitialize(record) : QLHARDWARE_STATUS_OK;
}

_QLSTATUS CQL4QRMHAL::GetADFStatus() { return m_pTwain ? m_pTwain->GetADFStatus() : QLHARDWARE_STATUS_FAIL; }

_QLSTATUS CQL4QRMHAL::Config(_QLSCANINFO* record) {
  // A new configuration drops any empty read still owed from the last job.
  m_bEndPending = false;
  record->PagesScanned = 0;
  // Window extents are end coordinates, so width and lines are differences from the positions.
  record->WidthPixels = record->Window.xExtent - record->Window.xPos;
  record->Lines = record->Window.yExtent - record->Window.yPos;
  switch (record->DataType) {
    case QLSCANMODE_GREY: record->PixelBits = 8; break;
    case QLSCANMODE_COLOR: record->PixelBits = 24; break;
    // Any other data type, black and white included, is taken as 1 bit per pixel.
    default: record->PixelBits = 1;
  }
  // Rounds up to whole bytes. Example: a window from 100 to 1800 is 1700 pixels; in colour that
  // gives (1700×24+7)/8 = 5100 bytes, and at 1 bit it gives (1700+7)/8 = 213.
  record->WidthBytes = (record->WidthPixels * record->PixelBits + 7) / 8;
  return m_pTwain ? m_pTwain->Config(record) : QLHARDWARE_STATUS_FAIL;
}

_QLSTATUS CQL4QRMHAL::Start(_QLSCANINFO* record) {
  m_bEndPending = false;
  return m_pTwain ? m_pTwain->Start(record) : QLHARDWARE_STATUS_FAIL;
}

LONG CQL4QRMHAL::Read(_QLSCANINFO* record, BYTE* buffer, LONG size, _QLSTATUS& status) {
  status = QLHARDWARE_STATUS_OK;
  // This is the owed empty read: it reports 0 bytes and OK without calling the engine, and resets
  // the last status.
  if (m_bEndPending) {
    m_bEndPending = false;
    m_lLastStatus = QLHARDWARE_STATUS_OK;
    return 0;
  }
  bool end = false;
  LONG count = 0;
  if (m_pTwain) {
    count = m_pTwain->Read(record, buffer, size, status, end);
  } else {
    status = QLHARDWARE_STATUS_FAIL;
  }
  // The empty read is owed only when the end arrived with bytes; an end that comes with 0 bytes
  // already gives the launcher its 0.
  if (end && count != 0) m_bEndPending = true;
  // Like OK, BACKSIDE leaves the last status as it was.
  if (status != QLHARDWARE_STATUS_OK && status != QLHARDWARE_STATUS_BACKSIDE) m_lLastStatus = status;
  return count;
}

_QLSTATUS CQL4QRMHAL::Finish(_QLSCANINFO* record) {
  record->LinesScanned = 0;
  m_bEndPending = false;
  return m_pTwain ? m_pTwain->Finish(record) : QLHARDWARE_STATUS_FAIL;
}

_QLSTATUS CQL4QRMHAL::Cancel() { return m_pTwain ? m_pTwain->Cancel() : QLHARDWARE_STATUS_OK; }

_QLSTATUS CQL4QRMHAL::CustomizeEvent(const char* name, _QLSCANINFO* record) {
  if (!name) return QLHARDWARE_STATUS_OK;
  const std::string_view event(name);
  if (event == "DUPLEX") {
    if (record->Duplex == 0) record->Duplex = 1;
  } else if (event == "SIMPLEX") {
    record->Duplex = 0;
  }
  return QLHARDWARE_STATUS_OK;
}
