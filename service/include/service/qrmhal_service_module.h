// The scanner service's module over its scanner class: the live list of the
// scanner objects of all COM objects alive, the clients that switched the
// service's button polling off, and the service's own polling scanner, whose
// parent the module is.
//
// Every scanner object is destroyed on the loop thread: a reap asked for on
// another thread (the polling thread's) is posted to it, and the reap
// leaves a scanner whose COM object is in a call for a later reap.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process.h"
#include "service/hal_scanner_module.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_service_module_base.h"

template <class TScanner>
class CQRMHALServiceModuleT : public CQRMHALServiceModuleBase, public IHALScannerParent, public IHALScannerModule {
 public:
  // CLogClientSet is a virtual base, so this most-derived class's initializer is the one that sets
  // the feature name the module logs under.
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
  LONG CallsInProgress() const override { return 0; }
  // Only client scanners in m_lstScanners are asked. The button scanner is not in the list, so its
  // own open never counts here.
  bool ClientHoldsDevice() override {
    std::lock_guard lock(m_csScanners);
    return std::any_of(m_lstScanners.begin(), m_lstScanners.end(),
                       [](const TScanner* scanner) { return scanner->HoldsDevice(); });
  }

  // Called off the loop thread, it only posts the reap and returns, so dead scanners stay listed
  // until the loop runs it.
  void ReapDeadClients() override {
    if (!OnLoopThread()) {
      PostReap();
      return;
    }
    std::lock_guard lock(m_csScanners);
    for (auto it = m_lstScanners.begin(); it != m_lstScanners.end();) {
      TScanner* scanner = *it;
      const LONG pid = scanner->GetOwnerPID();
      IHALScannerParent* parent = scanner->GetParent();
      // A scanner is kept when it has no owner (pid 0), its owner process still runs, or its COM
      // object is inside a call; a later reap retries it.
      if (pid == 0 || platform::process_alive(static_cast<DWORD>(pid)) || parent->CallsInProgress() > 0) {
        ++it;
        continue;
      }
      {
        std::lock_guard polling(m_csPolling);
        // EnableButtonPolling erases the matching map entry, so each pass searches again from the
        // start. This drops every polling-off entry for that pid, not just this scanner's.
        // m_csPolling is recursive, so the inner lock re-enters.
        for (auto entry = FindPollingOff(pid); entry != m_mapPollingOffPid.end(); entry = FindPollingOff(pid)) {
          EnableButtonPolling(entry->first);
        }
      }
      // The release may remove the scanner from m_lstScanners through RemoveLiveScanner, which
      // re-enters the recursive m_csScanners. The iterator is therefore not reused, and the scan
      // restarts from the beginning.
      parent->ReleaseScanner();
      it = m_lstScanners.begin();
    }
  }
  void CancelRunningReads() override {
    std::lock_guard lock(m_csScanners);
    for (TScanner* scanner : m_lstScanners) scanner->CancelRunningRead();
  }
  // Dead clients are reaped first, so their stale entries do not keep polling off. A scanner
  // already in the list keeps its first pid. For example, two clients that disable polling keep it
  // off until both enable it again or are reaped.
  void DisableButtonPolling(IQRMHALScannerBase* scanner, LONG pid) override {
    ReapDeadClients();
    std::lock_guard lock(m_csPolling);
    auto* own = static_cast<TScanner*>(scanner);
    if (std::find(m_lstPollingOff.begin(), m_lstPollingOff.end(), own) == m_lstPollingOff.end()) {
      m_lstPollingOff.push_back(own);
      m_mapPollingOffPid[own] = pid;
    }
    if (m_pButtonScanner) m_pButtonScanner->SetPollingEnabled(m_lstPollingOff.empty());
  }
  void EnableButtonPolling(IQRMHALScannerBase* scanner) override {
    std::lock_guard lock(m_csPolling);
    auto* own = static_cast<TScanner*>(scanner);
    const auto found = std::find(m_lstPollingOff.begin(), m_lstPollingOff.end(), own);
    if (found != m_lstPollingOff.end()) {
      m_mapPollingOffPid.erase(own);
      m_lstPollingOff.erase(found);
    }
    if (m_pButtonScanner) m_pButtonScanner->SetPollingEnabled(m_lstPollingOff.empty());
  }

  // The button scanner is told first, without m_csScanners held. Then each client scanner is told
  // under the lock.
  void NotifyAllLLDs(DWORD dwEventType) override {
    CFuncTraceHolder trace;
    TraceCall(trace, u"CQRMHALScannerServiceModule::NotifyAllLLDs", nullptr, nullptr, u"dwEventType = 0x%X",
              dwEventType);
    if (m_pButtonScanner) m_pButtonScanner->SessionStateChanged(dwEventType);
    std::lock_guard lock(m_csScanners);
    for (TScanner* scanner : m_lstScanners) scanner->SessionStateChanged(dwEventType);
  }

  // IHALScannerModule.
  std::u16string SymbolicName() const override { return m_strSymbolicName; }
  std::u16string FirmwareUpdater() const override { return m_strFirmwareUpdater; }
  std::u16string FriendlyName() const override {
    std::lock_guard lock(m_csFriendlyName);
    return m_strFriendlyName;
  }
  void RequestObjectSweep() override { RequestSweep(); }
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
    // Runs after the list removal, so a departing scanner cannot keep polling off. When it had no
    // entry, this only reapplies the current polling state.
    EnableButtonPolling(scanner);
  }

  void CreateButtonScanner(bool present) override {
    // Its parent is this module, whose ReleaseScanner does nothing, so only DestroyButtonScanner
    // ends it.
    m_pButtonScanner = new TScanner(this, m_strSymbolicName, m_strLLDName, m_strFirmwareUpdater, true);
    if (present) m_pButtonScanner->SessionStateChanged(DBT_DEVICEARRIVAL);
  }
  void DestroyButtonScanner() override {
    if (!m_pButtonScanner) return;
    // Event 0 is the service stop, given before the scanner is deleted.
    m_pButtonScanner->SessionStateChanged(0);
    TScanner::Delete(m_pButtonScanner);
    m_pButtonScanner = nullptr;
  }

  std::vector<TScanner*> m_lstScanners;
  std::recursive_mutex m_csScanners;
  // The same scanners as the keys of m_mapPollingOffPid. The map keeps each one's pid for the
  // reap's lookup.
  std::vector<TScanner*> m_lstPollingOff;
  std::map<TScanner*, LONG> m_mapPollingOffPid;
  std::recursive_mutex m_csPolling;
  TScanner* m_pButtonScanner = nullptr;

 private:
  // Linear search by value; it returns the first entry with `pid`, or end() when there is none.
  typename std::map<TScanner*, LONG>::iterator FindPollingOff(LONG pid) {
    return std::find_if(m_mapPollingOffPid.begin(), m_mapPollingOffPid.end(),
                        [pid](const auto& entry) { return entry.second == pid; });
  }
};
