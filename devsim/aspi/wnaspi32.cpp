// libwnaspi32.so: the ASPI layer of this system's tests. Its targets are the
// emulator's ASPI targets (mk900-devsim --scsi aspi:A:I, or units a test
// process puts behind the SCSI scanner class at an ASPI address), reached
// through the SCSI scanner class. Every request completes before the call
// returns, unless the root's registry asks for pending answers
// (devsim/aspi_stand_in.h).
#include <algorithm>
#include <utility>

#include "devsim/aspi_stand_in.h"
#include "platform/device/aspi.h"
#include "platform/device/scsi_scanner.h"
#include "platform/event.h"
#include "platform/registry.h"

#include "aspi_targets.h"
#include "pending_completions.h"

namespace {

using platform::AspiExecRequest;

bool answer_pending() {
  platform::RegKey key;
  DWORD pending = 0;
  return key.open(HKEY_LOCAL_MACHINE, devsim::aspi_stand_in::kSettingsKey) == ERROR_SUCCESS &&
         key.get_dword(devsim::aspi_stand_in::kPendingValue, pending) == ERROR_SUCCESS && pending != 0;
}

// At the unload: the pending requests are completed and the thread joined
// before the code goes away; then the connections close.
struct Unload {
  ~Unload() {
    wnaspi32::stop_completions();
    wnaspi32::close_targets();
  }
} g_unload;

}  // namespace

// Ready, with host adapters up to the highest one a target uses (at least one).
extern "C" __attribute__((visibility("default"))) DWORD GetASPI32SupportInfo() {
  unsigned adapters = 1;
  for (const platform::AspiAddress& target : platform::list_aspi_targets()) {
    adapters = std::max(adapters, target.adapter + 1);
  }
  return static_cast<DWORD>(platform::ASPI_SS_COMP) << 8 | adapters;
}

// Carries out an execute-command request or an abort request; any other
// request kind is refused.
extern "C" __attribute__((visibility("default"))) DWORD SendASPI32Command(void* request) {
  if (request == nullptr) return platform::ASPI_SS_INVALID_SRB;
  if (static_cast<const BYTE*>(request)[0] == platform::ASPI_SC_ABORT_SRB) {
    auto* a = static_cast<platform::AspiAbortRequest*>(request);
    a->SRB_Status = wnaspi32::abort(a->SRB_ToAbort) ? platform::ASPI_SS_COMP : platform::ASPI_SS_ABORT_FAIL;
    return a->SRB_Status;
  }
  auto* r = static_cast<AspiExecRequest*>(request);
  if (r->SRB_Cmd != platform::ASPI_SC_EXEC_SCSI_CMD) {
    r->SRB_Status = platform::ASPI_SS_INVALID_SRB;
    return r->SRB_Status;
  }
  wnaspi32::hold(*r);
  if ((r->SRB_Flags & platform::ASPI_SRB_EVENT_NOTIFY) != 0 && r->SRB_PostProc != nullptr && answer_pending()) {
    // The layer's handle keeps the event alive while its thread signals it.
    platform::Event done = r->SRB_PostProc->duplicate();
    if (done) {
      r->SRB_Status = platform::ASPI_SS_PENDING;
      wnaspi32::complete_later(*r, std::move(done));
      return platform::ASPI_SS_PENDING;
    }
  }
  wnaspi32::execute(*r);
  return r->SRB_Status;
}
