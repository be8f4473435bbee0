// What the scanner classes need of the service module that owns them: the
// scanner's device-class key values, the live-scanner list, the reap of
// dead clients and the button-polling switches. The service program
// implements it and installs it once at start; tests install a stand-in.
#pragma once

#include <string>

#include "platform/types.h"

class IQRMHALScannerBase;

class IHALScannerModule {
 public:
  // The scanner's SymbolicName and FIRMWARE_UPDATER values, read from its
  // device-class key at start.
  virtual std::u16string SymbolicName() const = 0;
  virtual std::u16string FirmwareUpdater() const = 0;
  // The scanner's FriendlyName, which names the button launcher's events; a
  // copy taken under the module's lock, since the module may fill it while
  // the button thread reads it. Empty until known.
  virtual std::u16string FriendlyName() const = 0;
  // Appends to or removes from the live-scanner list, under its lock.
  // Removing also withdraws the scanner's polling-off entries.
  virtual void AddLiveScanner(IQRMHALScannerBase* scanner) = 0;
  virtual void RemoveLiveScanner(IQRMHALScannerBase* scanner) = 0;
  // Releases every live scanner whose owner process id is non-zero and
  // whose process has ended or cannot be opened, except those whose owner
  // is in a call (IHALScannerParent::CallsInProgress), which a later reap
  // takes.
  virtual void ReapDeadClients() = 0;
  virtual void DisableButtonPolling(IQRMHALScannerBase* scanner, LONG pid) = 0;
  virtual void EnableButtonPolling(IQRMHALScannerBase* scanner) = 0;
  // Asks for a sweep of the objects folder, which takes away the files of
  // named objects that no process holds any more (a killed client's
  // buffers); returns at once, the sweep comes later on another thread.
  virtual void RequestObjectSweep() = 0;

 protected:
  ~IHALScannerModule() = default;
};

// The process's module; null until one is installed. It must outlive every
// scanner object.
IHALScannerModule* GetHALScannerModule();
void SetHALScannerModule(IHALScannerModule* module);
