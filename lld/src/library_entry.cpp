#include "lld/library_entry.h"

#include <atomic>
#include <cstdlib>

#include "common/diag_sink.h"
#include "common/utilities.h"
#include "lld/device_registry.h"
#include "platform/module.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace lld {
namespace {

std::atomic<bool> g_process_exiting{false};

// Exit handlers run before the library's destructor functions at process
// exit, and (registered by this library) after them when it is unloaded.
void MarkProcessExiting() { g_process_exiting = true; }

__attribute__((constructor)) void OnLoad() {
  AddCommonFilesToPath(kPathMarker);
  std::atexit(MarkProcessExiting);
}

__attribute__((destructor)) void OnUnload() {
  CloseAllDevices(g_process_exiting);
  // Unloaded by the host: the sink's thread and objects go with the library.
  if (!g_process_exiting) StopDiagSink();
}

}  // namespace

bool ProcessExiting() { return g_process_exiting; }

}  // namespace lld
