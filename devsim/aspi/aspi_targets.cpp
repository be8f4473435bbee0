#include "aspi_targets.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/device/scsi_scanner.h"
#include "platform/device/still_image.h"

namespace wnaspi32 {
namespace {

using platform::AspiAddress;
using platform::AspiExecRequest;

using Connections = std::map<AspiAddress, std::unique_ptr<platform::ScsiConnection>>;

// One request at a time: the layer serves a test's few units. The map is
// made by the first request and freed by close_targets (the unload).
std::mutex g_mutex;
Connections* g_open = nullptr;

// The requests the layer holds, with the connection a running one uses.
// Its own lock, never held while g_mutex is taken: an abort comes while a
// request runs under g_mutex.
struct Held {
  const AspiExecRequest* request;
  platform::ScsiConnection* running = nullptr;
  bool aborted = false;
};
std::mutex g_held_mutex;
std::vector<Held>* g_held = nullptr;

Held* find_held(const AspiExecRequest* request) {
  if (g_held == nullptr) return nullptr;
  const auto it = std::find_if(g_held->begin(), g_held->end(), [&](const Held& h) { return h.request == request; });
  return it == g_held->end() ? nullptr : &*it;
}

// Marks the held request as running on `connection`; false when it was
// aborted before its turn.
bool start_running(const AspiExecRequest& r, platform::ScsiConnection* connection) {
  std::lock_guard lock(g_held_mutex);
  Held* held = find_held(&r);
  if (held == nullptr || held->aborted) return false;
  held->running = connection;
  return true;
}

// Lets the request go; whether it was aborted.
bool let_go(const AspiExecRequest& r) {
  std::lock_guard lock(g_held_mutex);
  Held* held = find_held(&r);
  if (held == nullptr) return false;
  const bool aborted = held->aborted;
  g_held->erase(g_held->begin() + (held - g_held->data()));
  return aborted;
}

platform::ScsiDirection direction_of(BYTE flags) {
  switch (flags & (platform::ASPI_SRB_DIR_IN | platform::ASPI_SRB_DIR_OUT)) {
    case platform::ASPI_SRB_DIR_IN: return platform::ScsiDirection::in;
    case platform::ASPI_SRB_DIR_OUT: return platform::ScsiDirection::out;
    default: return platform::ScsiDirection::none;
  }
}

// A record the layer can carry out: a command block of 1-16 bytes, sense
// that fits, one direction, and a buffer exactly when there is a data phase.
bool readable(const AspiExecRequest& r) {
  const bool both = (r.SRB_Flags & platform::ASPI_SRB_DIR_IN) && (r.SRB_Flags & platform::ASPI_SRB_DIR_OUT);
  const bool data = direction_of(r.SRB_Flags) != platform::ScsiDirection::none;
  return r.SRB_CDBLen >= 1 && r.SRB_CDBLen <= platform::kAspiCdbSize && r.SRB_SenseLen <= platform::kAspiSenseLength &&
         !both && (data ? r.SRB_BufPointer != nullptr || r.SRB_BufLen == 0 : r.SRB_BufLen == 0);
}

// The connection to `address`, opened when there is none.
platform::ScsiConnection* connection(AspiAddress address) {
  if (g_open == nullptr) g_open = new Connections();
  std::unique_ptr<platform::ScsiConnection>& open = (*g_open)[address];
  if (!open && platform::open_aspi_target(address, open) != ERROR_SUCCESS) open.reset();
  return open.get();
}

// Runs the request on its target unless it was aborted first.
void run(AspiExecRequest& r) {
  r.SRB_HaStat = platform::ASPI_HASTAT_OK;
  r.SRB_TargStat = platform::kScsiStatusGood;
  if (!readable(r)) {
    r.SRB_Status = platform::ASPI_SS_INVALID_SRB;
    return;
  }
  // The emulated units are logical unit 0 of their target.
  if (r.SRB_Lun != 0 || r.SRB_HaId > platform::kMaxAspiAdapter || r.SRB_Target > platform::kMaxAspiId) {
    r.SRB_Status = platform::ASPI_SS_NO_DEVICE;
    return;
  }
  const AspiAddress address{r.SRB_HaId, r.SRB_Target};
  std::lock_guard lock(g_mutex);
  platform::ScsiConnection* target = connection(address);
  if (target == nullptr) {
    g_open->erase(address);
    r.SRB_Status = platform::ASPI_SS_NO_DEVICE;
    return;
  }
  if (!start_running(r, target)) return;
  const platform::ScsiCommand command{std::span<const BYTE>(r.CDBByte, r.SRB_CDBLen), direction_of(r.SRB_Flags),
                                      std::span<BYTE>(r.SRB_BufPointer, r.SRB_BufLen)};
  platform::ScsiOutcome outcome;
  const DWORD error = target->execute(command, outcome, platform::io_watchdog());
  {
    // The connection may go below: an abort no longer reaches it.
    std::lock_guard held(g_held_mutex);
    if (Held* h = find_held(&r)) h->running = nullptr;
  }
  if (error != ERROR_SUCCESS) {
    g_open->erase(address);
    r.SRB_HaStat = error == ERROR_SEM_TIMEOUT ? platform::ASPI_HASTAT_TIMEOUT : platform::ASPI_HASTAT_BUS_FREE;
    r.SRB_Status = platform::ASPI_SS_ERR;
    return;
  }
  r.SRB_TargStat = outcome.target_status;
  if (outcome.target_status == platform::kScsiStatusGood) {
    r.SRB_Status = platform::ASPI_SS_COMP;
    return;
  }
  if (outcome.target_status == platform::kScsiStatusCheckCondition) {
    std::copy_n(outcome.sense.begin(), r.SRB_SenseLen, r.SenseArea);
  }
  r.SRB_Status = platform::ASPI_SS_ERR;
}

}  // namespace

void hold(AspiExecRequest& r) {
  std::lock_guard lock(g_held_mutex);
  if (g_held == nullptr) g_held = new std::vector<Held>();
  g_held->push_back({&r});
}

bool abort(const AspiExecRequest* request) {
  std::lock_guard lock(g_held_mutex);
  Held* held = find_held(request);
  if (held == nullptr) return false;
  held->aborted = true;
  if (held->running != nullptr) held->running->cancel_io();
  return true;
}

void execute(AspiExecRequest& r) {
  run(r);
  if (let_go(r)) {
    r.SRB_HaStat = platform::ASPI_HASTAT_OK;
    r.SRB_TargStat = platform::kScsiStatusGood;
    r.SRB_Status = platform::ASPI_SS_ABORTED;
  }
}

void close_targets() {
  {
    std::lock_guard lock(g_mutex);
    delete g_open;
    g_open = nullptr;
  }
  std::lock_guard lock(g_held_mutex);
  delete g_held;
  g_held = nullptr;
}

}  // namespace wnaspi32
