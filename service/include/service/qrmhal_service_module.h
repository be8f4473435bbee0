// The scanner service's module over its scanner class: the live list of the
// scanner objects of all COM objects alive, the clients that switched the
// service's button polling off, and the service's own polling scanner, whose
// parent the module is. Reaping dead clients, the polling switches and the
// notifications are the service runtime's; until it runs they do nothing.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "service/hal_scanner_module.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_service_module_base.h"

template <class TScanner>
class CQRMHALServiceModuleT : public CQRMHALServiceModuleBase, public IHALScannerParent, public IHALScannerModule {
 public:
  CQRMHALServiceModuleT() : CLogClientSet(u"HAL Service Module") {
    CFuncTraceHolder trace;
    BeginTrace(trace, u"CQRMHALServiceModuleT::CTOR");
  }
  ~CQRMHALServiceModuleT() override {
    CFuncTraceHolder trace;
    BeginTrace(trace, u"CQRMHALServiceModuleT::~CTOR");
  }

  // IHALScannerParent of the own scanner: the module keeps it for its life.
  void ReleaseScanner() override {}
  void ReapDeadClients() override {}
  void DisableButtonPolling(IQRMHALScannerBase*, LONG) override {}
  void EnableButtonPolling(IQRMHALScannerBase*) override {}
  LONG CallsInProgress() const override { return 0; }

  // A device event or session change for every scanner object.
  virtual void NotifyAllLLDs(DWORD /*dwEventType*/) {}

  // IHALScannerModule.
  std::u16string SymbolicName() const override { return m_strSymbolicName; }
  std::u16string FirmwareUpdater() const override { return m_strFirmwareUpdater; }
  std::u16string FriendlyName() const override {
    std::lock_guard lock(m_csFriendlyName);
    return m_strFriendlyName;
  }
  void AddLiveScanner(IQRMHALScannerBase* scanner) override {
    std::lock_guard lock(m_csScanners);
    m_lstScanners.push_back(static_cast<TScanner*>(scanner));
  }
  void RemoveLiveScanner(IQRMHALScannerBase* scanner) override {
    {
      std::lock_guard lock(m_csScanners);
      const auto found = std::find(m_lstScanners.begin(), m_lstScanners.end(), static_cast<TScanner*>(scanner));
      if (found != m_lstScanners.end()) m_lstScanners.erase(found);
    }
    EnableButtonPolling(scanner);
  }

  std::vector<TScanner*> m_lstScanners;
  std::recursive_mutex m_csScanners;
  std::vector<TScanner*> m_lstPollingOff;
  std::map<TScanner*, LONG> m_mapPollingOffPid;
  std::recursive_mutex m_csPolling;
  // Guards m_strFriendlyName once the button thread may read it.
  mutable std::mutex m_csFriendlyName;
  TScanner* m_pButtonScanner = nullptr;
};
