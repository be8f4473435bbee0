#include "common/diag_sink.h"

#include <atomic>
#include <utility>
#include <vector>

#include "common/utilities.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wide_string.h"

namespace {

constexpr DWORD kStopWaitMs = 10000;

// Process-wide state of the sink. Never destroyed, so a sink thread that was
// let go after the stop time-out can still finish safely.
struct SinkModule {
  // Serialises StartDiagSink and StopDiagSink.
  std::mutex start_stop;
  // Orders publication and withdrawal of the sink against change events.
  std::mutex module_lock;
  // The published sink, set and cleared under module_lock; a change event
  // refreshes only the sink it names.
  _ZelDiagSink* alive = nullptr;
  std::shared_ptr<platform::Event> stop_event;
  std::unique_ptr<platform::Thread> thread;
  // Set at process exit before the stop event: the thread then ends without
  // withdrawing or destroying its sink.
  std::atomic<bool> exiting{false};
};

SinkModule& sink_module() {
  static auto* module = new SinkModule;
  return *module;
}

// Emitters stay loaded until the process ends, also after their sink is gone.
void retain_until_exit(std::shared_ptr<EmitterLibrary> emitter) {
  static std::mutex mutex;
  static auto* retained = new std::vector<std::shared_ptr<EmitterLibrary>>;
  if (!emitter) return;
  std::lock_guard lock(mutex);
  retained->push_back(std::move(emitter));
}

DWORD DiagSinkThreadProc(const std::shared_ptr<platform::Event>& stop, const std::shared_ptr<platform::Event>& started,
                         const std::u16string& company, const std::u16string& application) {
  SinkModule& module = sink_module();
  std::unique_ptr<_ZelDiagSink> sink;
  {
    std::lock_guard lock(module.module_lock);
    sink = std::make_unique<_ZelDiagSink>(company, application);
    if (sink->HasServer()) {
      GetModuleLogHolder()->Reset(sink.get());
      module.alive = sink.get();
    }
  }
  started->set();
  if (sink->HasServer()) {
    stop->wait(INFINITE);
    if (module.exiting) {
      // The process ends: the sink stays published for threads that still
      // log, and its teardown (a call to the server, a wait for the log
      // holder's callers) is left out, as what it uses may be gone already.
      sink.release();
      return 0;
    }
  }
  {
    std::lock_guard lock(module.module_lock);
    if (module.alive == sink.get()) {
      module.alive = nullptr;
      // Returns once no logging thread is inside a call on the sink.
      GetModuleLogHolder()->Reset(nullptr);
    }
  }
  // Destroyed outside the module lock: its disconnect waits for a change
  // event in flight, and that event takes the module lock (then finds the
  // sink withdrawn and returns).
  sink.reset();
  return 0;
}

// At process exit, a sink the host never stopped (a client that returns from
// main with a device open) has its thread ended and joined, so that no thread
// of the module outlives the process's own exit; bounded like a stop.
void EndSinkThreadAtExit() {
  SinkModule& module = sink_module();
  std::lock_guard lock(module.start_stop);
  if (!module.thread) return;
  module.exiting = true;
  module.stop_event->set();
  if (module.thread->join(kStopWaitMs) != WAIT_OBJECT_0) module.thread->detach();
  module.thread.reset();
  module.stop_event.reset();
}

struct SinkThreadEnder {
  ~SinkThreadEnder() { EndSinkThreadAtExit(); }
};

}  // namespace

_ZelDiagSink::_ZelDiagSink(std::u16string company, std::u16string application)
    : company_(std::move(company)), application_(std::move(application)) {
  if (FAILED(CreateDiagConfigInstance(CLSID_ZelDiagConfig, &config_)) || !config_) {
    config_.reset();
    return;
  }
  if (FAILED(config_->SetCompany(company_))) return;
  registered_ = true;
  DWORD cookie = 0;
  if (FAILED(config_->Connect([this] { return OnConfigChanged(); }, &cookie))) return;
  cookie_ = cookie;
  Refresh();
}

_ZelDiagSink::~_ZelDiagSink() {
  if (cookie_ != 0) config_->Disconnect(cookie_);
  retain_until_exit(CurrentEmitter());
  config_.reset();
}

void _ZelDiagSink::Log(DWORD level, DWORD process_id, DWORD thread_id, const std::u16string& timestamp,
                       const std::u16string& feature, const std::u16string& message) {
  // The reference keeps the library loaded for the length of the call, also
  // when a refresh replaces it meanwhile.
  const std::shared_ptr<EmitterLibrary> emitter = CurrentEmitter();
  if (!emitter) return;
  const std::u16string source = application_ + u"." + feature;
  emitter->Emit(company_.c_str(), level, process_id, thread_id, timestamp.c_str(), source.c_str(), message.c_str());
}

FeatureFlagWord* _ZelDiagSink::LookupFeatureFlag(std::u16string feature) {
  ULONG flags = 0;
  if (registered_ && SUCCEEDED(config_->SelectApplication(application_))) {
    ULONG answer = 0;
    if (SUCCEEDED(config_->GetFeatureFlag(feature, &answer))) flags = answer;
  }
  FeatureFlagWord* word = RegisterFeatureFlag(feature);
  word->store(flags, std::memory_order_relaxed);
  return word;
}

HRESULT _ZelDiagSink::OnConfigChanged() {
  SinkModule& module = sink_module();
  std::lock_guard lock(module.module_lock);
  if (module.alive != this) return 0;
  if (registered_) Refresh();
  return 0;
}

void _ZelDiagSink::Refresh() {
  std::lock_guard lock(sink_lock_);
  std::shared_ptr<IDiagApplication> application;
  if (FAILED(config_->GetApplication(application_, &application))) return;
  std::u16string path;
  if (FAILED(config_->GetEmitterPath(&path))) return;
  UpdateEmitter(path);
  if (!application) return;
  for (LONG index = 1;; ++index) {
    LONG count = 0;
    if (FAILED(application->GetFeatureCount(&count)) || index > count) return;
    std::u16string name;
    if (FAILED(application->GetFeatureName(index, &name))) return;
    if (FAILED(config_->SelectApplication(application_))) return;
    ULONG flags = 0;
    if (FAILED(config_->GetFeatureFlagForRefresh(name, &flags))) return;
    RegisterFeatureFlag(name)->store(flags, std::memory_order_relaxed);
  }
}

void _ZelDiagSink::UpdateEmitter(const std::u16string& path) {
  // A path that failed to load is tried again at the next refresh, also
  // when the server names the same path once more.
  if (path == emitter_path_ && CurrentEmitter()) return;
  SetEmitter(nullptr);
  if (std::shared_ptr<EmitterLibrary> loaded = EmitterLibrary::Load(path)) {
    SetEmitter(std::move(loaded));
    emitter_path_ = path;
  }
}

std::shared_ptr<EmitterLibrary> _ZelDiagSink::CurrentEmitter() {
  std::lock_guard lock(emitter_lock_);
  return emitter_;
}

void _ZelDiagSink::SetEmitter(std::shared_ptr<EmitterLibrary> emitter) {
  std::shared_ptr<EmitterLibrary> old;
  {
    std::lock_guard lock(emitter_lock_);
    old = std::exchange(emitter_, std::move(emitter));
  }
  // The old library's last reference, if it is this one, drops outside the lock.
}

void StartDiagSink(const char16_t* company, const char16_t* application) {
  SinkModule& module = sink_module();
  std::lock_guard lock(module.start_stop);
  if (module.thread) return;
  auto stop = std::make_shared<platform::Event>(platform::Event::create(true, false));
  auto started = std::make_shared<platform::Event>(platform::Event::create(true, false));
  if (!stop->valid() || !started->valid()) return;
  auto thread = std::make_unique<platform::Thread>();
  const bool running = thread->start([stop, started, company = std::u16string(platform::wide_view(company)),
                                      application = std::u16string(platform::wide_view(application))] {
    return DiagSinkThreadProc(stop, started, company, application);
  });
  if (!running) return;
  // A static's destructor rather than an exit handler: it belongs to this
  // module, so it also runs before the module's code is unmapped when the
  // module is unloaded.
  static const SinkThreadEnder end_at_exit;
  started->wait(INFINITE);
  module.stop_event = std::move(stop);
  module.thread = std::move(thread);
}

void StopDiagSink() {
  SinkModule& module = sink_module();
  std::lock_guard lock(module.start_stop);
  if (!module.stop_event) return;
  if (module.thread) {
    module.stop_event->set();
    if (WaitWithMessageLoop(*module.thread, kStopWaitMs) != WAIT_OBJECT_0) module.thread->detach();
    module.thread.reset();
  }
  module.stop_event.reset();
}
