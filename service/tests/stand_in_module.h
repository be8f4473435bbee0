// The stand-in for the service module: the live-scanner list, the reap of
// scanners whose owner process has ended (leaving those whose COM object is
// in a call), and records of the polling switches. Installed as the
// process's module for its life.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "service/hal_scanner_module.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_scanner_base.h"

namespace servicetest {

class StandInModule final : public IHALScannerModule {
 public:
  explicit StandInModule(std::u16string symbolic_name) : symbolic_name_(std::move(symbolic_name)) {
    SetHALScannerModule(this);
  }
  ~StandInModule() { SetHALScannerModule(nullptr); }
  // Copying is barred because each object registers itself as the module, and a copy's destructor
  // would clear that registration.
  StandInModule(const StandInModule&) = delete;
  StandInModule& operator=(const StandInModule&) = delete;

  std::u16string SymbolicName() const override { return symbolic_name_; }
  std::u16string FirmwareUpdater() const override { return u"MK900FW.exe"; }
  std::u16string FriendlyName() const override {
    std::lock_guard lock(mutex_);
    return friendly_name_;
  }
  void SetFriendlyName(std::u16string name) {
    std::lock_guard lock(mutex_);
    friendly_name_ = std::move(name);
  }
  void AddLiveScanner(IQRMHALScannerBase* scanner) override {
    std::lock_guard lock(mutex_);
    live_.push_back(scanner);
  }
  void RemoveLiveScanner(IQRMHALScannerBase* scanner) override {
    std::lock_guard lock(mutex_);
    // The scanner's polling records go with it, so a removed scanner leaves no entry in
    // polling_off().
    std::erase(live_, scanner);
    std::erase_if(polling_off_, [&](const auto& entry) { return entry.first == scanner; });
  }
  void ReapDeadClients() override {
    std::vector<IQRMHALScannerBase*> dead;
    {
      std::lock_guard lock(mutex_);
      // Counted on every call, even when nothing is reaped.
      ++reaps_;
      for (IQRMHALScannerBase* scanner : live_) {
        // A pid of 0 is never reaped; a scanner whose owner ended but whose parent still has a
        // call in progress stays until a later reap.
        const LONG pid = scanner->GetOwnerPID();
        if (pid != 0 && !platform::process_alive(static_cast<DWORD>(pid)) &&
            scanner->GetParent()->CallsInProgress() == 0) {
          dead.push_back(scanner);
        }
      }
    }
    // Released after the lock is dropped: mutex_ is not recursive, so a release that calls back
    // into RemoveLiveScanner would otherwise deadlock.
    for (IQRMHALScannerBase* scanner : dead) scanner->GetParent()->ReleaseScanner();
  }
  void DisableButtonPolling(IQRMHALScannerBase* scanner, LONG pid) override {
    std::lock_guard lock(mutex_);
    // Each call adds an entry, so disabling twice leaves two records for the scanner.
    polling_off_.emplace_back(scanner, pid);
  }
  void EnableButtonPolling(IQRMHALScannerBase* scanner) override {
    std::lock_guard lock(mutex_);
    // Drops every record for the scanner, whatever pid it was disabled with.
    std::erase_if(polling_off_, [&](const auto& entry) { return entry.first == scanner; });
  }
  // Counted; no sweep.
  void RequestObjectSweep() override {
    std::lock_guard lock(mutex_);
    ++sweeps_asked_;
  }

  // The accessors return copies taken under the lock, so callers can inspect them while other
  // threads change the lists.
  std::vector<IQRMHALScannerBase*> live() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  std::vector<std::pair<IQRMHALScannerBase*, LONG>> polling_off() const {
    std::lock_guard lock(mutex_);
    return polling_off_;
  }
  int reaps() const {
    std::lock_guard lock(mutex_);
    return reaps_;
  }
  int sweeps_asked() const {
    std::lock_guard lock(mutex_);
    return sweeps_asked_;
  }

 private:
  std::u16string symbolic_name_;
  std::u16string friendly_name_;
  // Guards the friendly name, both lists and both counters; symbolic_name_ is set only at
  // construction and read without it.
  mutable std::mutex mutex_;
  std::vector<IQRMHALScannerBase*> live_;
  std::vector<std::pair<IQRMHALScannerBase*, LONG>> polling_off_;
  int reaps_ = 0;
  int sweeps_asked_ = 0;
};

}  // namespace servicetest
