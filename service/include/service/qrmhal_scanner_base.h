// The abstract scanner object: one per client connection behind IQRMHAL,
// plus the service's own scanner that polls the buttons. It carries the
// log-client set (common/log_client.h, its fifteen methods first) and then
// the operations below, in this order.
#pragma once

#include <string>

#include "common/log_client.h"
#include "platform/com_interfaces.h"

class IHALScannerParent;

class IQRMHALScannerBase : public virtual CLogClientSet {
 public:
  // The four IQRMHAL methods.
  virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
  virtual HRESULT raw_UnlockScanner(LONG* lpStatus) = 0;
  virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;
  // A device or session event the module passes to every live scanner:
  // 0x8000 arrival, 0x8004 removal, session changes, 0 service stop.
  virtual HRESULT SessionStateChanged(DWORD dwEventType) = 0;
  // The button thread's procedure.
  virtual DWORD ThreadProc() = 0;
  virtual HRESULT CreateInConsoleSession(REFCLSID clsid, REFIID riid, void** ppv) = 0;
  virtual bool IsFirmwareUpdateDue() = 0;
  virtual LONG GetOwnerPID() = 0;
  virtual IHALScannerParent* GetParent() = 0;
  virtual bool IsCalibrationDue() = 0;
  virtual void SetPollingEnabled(bool enabled) = 0;
  // Device open and close of the button thread, without the checks of the
  // open control code.
  virtual bool OpenForPolling() = 0;
  virtual void CloseForPolling() = 0;
  virtual void StartButtonThread() = 0;
  virtual void StopButtonThread() = 0;
  virtual DWORD GetDisableButtons(const std::u16string& model) = 0;
  virtual bool GetExtendedSleepTime(const std::u16string& model, DWORD& extended, DWORD& maximum) = 0;
  // `a` and `b` in minutes.
  virtual bool IsTimedNotificationDue(const std::u16string& event_name, DWORD a, DWORD b) = 0;
  virtual bool TestNamedEvent(const std::u16string& event_name) = 0;
  virtual bool SignalNamedEvent(const std::u16string& event_name) = 0;

  ~IQRMHALScannerBase() override = default;

  // The feature every scanner class logs under; each concrete class names
  // it for the virtual base.
  static constexpr char16_t kFeature[] = u"CQRMHALScannerBase Interface";
};
