// The diagnostics sink: the process's one log object. It connects to the
// diagnostics-configuration server (class CLSID_ZelDiagConfig), copies the
// application's feature flag words into the registry, refreshes them on every
// configuration change, and hands each log line to the emitter library the
// server names (source "<application>.<feature>").
//
// StartDiagSink runs the sink on a thread of its own and publishes it in the
// module-wide holder once it reached the server; StopDiagSink withdraws and
// destroys it. Both may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/diag_config.h"
#include "common/emitter_library.h"
#include "common/log_interface.h"

class _ZelDiagSink : public CLogInterface {
 public:
  // Creates the server, sets the company, connects the change event and
  // refreshes, stopping at the first failure.
  _ZelDiagSink(std::u16string company, std::u16string application);
  // Disconnects (waiting for a change event in flight) and releases the
  // server. The emitter stays loaded until the process ends.
  ~_ZelDiagSink() override;

  // Hands the line to "Emit"; nothing while no emitter is loaded.
  void Log(DWORD level, DWORD process_id, DWORD thread_id, const std::u16string& timestamp,
           const std::u16string& feature, const std::u16string& message) override;
  // Asks the server for the feature's word (0 on any failure) and stores it.
  FeatureFlagWord* LookupFeatureFlag(std::u16string feature) override;

  // The configuration-change event (DISPID 1); returns 0.
  HRESULT OnConfigChanged();
  // True when the server could be created.
  bool HasServer() const { return config_ != nullptr; }

 private:
  void Refresh();
  void UpdateEmitter(const std::u16string& path);

  std::shared_ptr<IDiagConfig> config_;
  DWORD cookie_ = 0;         // event connection, 0 when not connected
  bool registered_ = false;  // company set: the server may be queried
  const std::u16string company_;
  const std::u16string application_;
  std::u16string emitter_path_;  // guarded by sink_lock_
  // The loaded emitter. A caller copies the pointer under the lock and calls
  // Emit without it, so the library stays loaded for the length of the call.
  std::shared_ptr<EmitterLibrary> CurrentEmitter();
  void SetEmitter(std::shared_ptr<EmitterLibrary> emitter);
  std::shared_ptr<EmitterLibrary> emitter_;  // guarded by emitter_lock_
  std::mutex emitter_lock_;
  std::mutex sink_lock_;  // serialises refreshes
};

// Starts the sink once per process (again after StopDiagSink) and returns when
// its thread has reached the server or found there is none.
void StartDiagSink(const char16_t* company, const char16_t* application);
// Withdraws the log object and stops the sink's thread, waiting up to 10 s;
// a thread that does not end by then is let go. Nothing when not started.
void StopDiagSink();
