// The scanner object's view of its owner: the COM object that serves one
// client connection (CHALScannnerT) or, for the service's own scanner, the
// service module.
#pragma once

#include "platform/types.h"

class IQRMHALScannerBase;

class IHALScannerParent {
 public:
  // The owner drops the scanner from the module's live list and destroys
  // it. A second call does nothing.
  virtual void ReleaseScanner() = 0;
  // Tears down scanner objects whose owner process has ended.
  virtual void ReapDeadClients() = 0;
  // The service's own button polling stays off while process `pid` lives.
  virtual void DisableButtonPolling(IQRMHALScannerBase* scanner, LONG pid) = 0;
  // Withdraws the polling-off entries `scanner` made.
  virtual void EnableButtonPolling(IQRMHALScannerBase* scanner) = 0;
  // The number of IQRMHAL calls running on the owner's COM object (0 for an
  // owner that is not one). The module's reap leaves a scanner whose owner
  // is in a call for a later reap: the call is on the stack.
  virtual LONG CallsInProgress() const = 0;
  // Whether a client's scanner object holds the device's lock or is taking
  // it (false for an owner without clients); from any thread. The
  // service's own polling scanner opens its device only while none does:
  // an open of the library resets the library's page state in the process,
  // which would restart a client's page.
  virtual bool ClientHoldsDevice() = 0;

 protected:
  ~IHALScannerParent() = default;
};
