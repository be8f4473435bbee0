// CScanner: the front-panel buttons. InitialButton prepares the transport's
// button channel; ReadPushButton polls it once and passes the device's event
// bytes on uninterpreted. While a scan job holds the device no poll is made:
// the device keeps its events queued and the next poll after the job takes
// them.
#include <cstring>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scanner.h"

namespace {

bool has_buttons(const InquiryData& inquiry) { return (inquiry.AbilityEx1 & 0x40) != 0 || inquiry.ButtonNumber > 0; }

constexpr DWORD kReadRecordSize = 16;

}  // namespace

BOOL CScanner::Initial_Button(ButtonStatus* status) {
  DebugPrint(5, "CScanner::Initial_Button in");
  if (status == nullptr) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  std::memset(status, 0, sizeof(ButtonStatus));
  BOOL result = TRUE;
  if (has_buttons(m_Inquiry)) {
    status->Init.Flags = 3;
    status->Init.ButtonCount = m_Inquiry.ButtonNumber;
    if (m_pIoObject != nullptr) {
      result = m_pIoObject->InitButton();
    } else {
      gErrorCode = kErrNoDevice;
      result = FALSE;
    }
  }
  DebugPrint(5, "CScanner::Initial_Button out = %d", result);
  return result;
}

BOOL CScanner::Read_Push_Button(ButtonStatus* status) {
  if (status == nullptr) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  std::memset(status, 0, kReadRecordSize);
  if (!has_buttons(m_Inquiry) || bInDriverJobState) return TRUE;
  if (m_pIoObject == nullptr) {
    gErrorCode = kErrNoDevice;
    return FALSE;
  }
  const BOOL result = m_pIoObject->GetButtonState(status->Read.Event, sizeof(status->Read.Event));
  if (status->Read.Event[0] != 0) DebugPrint(6, "CScanner::Read_Push_Button has pushed button");
  return result;
}
