// CScanner: its access-control object and the bracket around device exchanges.
#include <memory>
#include <new>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/scanner.h"

void CScanner::AccessCtrlDeleter::operator()(CAccessCtrl* access) const {
  access->ReleaseAccessCtrl();
  delete access;
}

BOOL CScanner::CreateAccessCtrl() {
  DestroyAccessCtrl();
  m_pAccCtrl.reset(new (std::nothrow) CAccessCtrl);
  if (m_pAccCtrl == nullptr) {
    gErrorCode = kErrResource;
    return FALSE;
  }
  // The transport keeps the interface path without its "\\?\" prefix: the
  // name every process and the enumeration probe give the device's mutex.
  return m_pAccCtrl->InitialAccessCtrl(gCurrentDevicePath);
}

void CScanner::DestroyAccessCtrl() { m_pAccCtrl.reset(); }

CScanner::AccessScope::AccessScope(CScanner& scanner, const char* name) {
  // Without a transport there is no device to talk to.
  if (scanner.m_pIoObject == nullptr) {
    gErrorCode = kErrNoDevice;
    return;
  }
  if (scanner.m_pAccCtrl == nullptr) {
    granted_ = true;
    return;
  }
  bracket_.emplace(*scanner.m_pAccCtrl, name);
  granted_ = static_cast<bool>(*bracket_);
}
