#include "cmddriver/aspi_request.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cmddriver/debug_log.h"
#include "platform/event.h"
#include "platform/system_root.h"

namespace cmddriver {

const char* AspiLayer::load(bool with_support_info) {
  unload();
  const std::string path = (platform::SystemRoot::system_dir() / platform::kAspiLibraryFile).string();
  DebugPrint(13, "wnaspi32.dll path = %s", path.c_str());
  platform::Module module = platform::Module::load(platform::SystemRoot::system_dir(), platform::kAspiLibraryFile);
  if (!module) return "LoadLibrary";
  auto* send = module.function<platform::SendASPI32CommandFn>(platform::kAspiSendCommandEntry);
  auto* support_info =
      with_support_info ? module.function<platform::GetASPI32SupportInfoFn>(platform::kAspiSupportInfoEntry) : nullptr;
  if (send == nullptr || (with_support_info && support_info == nullptr)) return "GetProcAddress";
  module_ = std::move(module);
  send_ = send;
  support_info_ = support_info;
  return nullptr;
}

void AspiLayer::unload() {
  send_ = nullptr;
  support_info_ = nullptr;
  module_.unload();
}

bool AspiResult::has_sense() const { return (sense[2] & 0x0F) != 0 || sense[12] != 0 || sense[13] != 0; }

namespace {

// One request and its event, on the heap: a request the layer never hands
// back stays where the layer may still write it.
struct HeldRequest final : AbortableRequest {
  platform::SendASPI32CommandFn* send = nullptr;
  platform::AspiExecRequest request;
  platform::Event done;

  // The layer's abort request for it; the layer then completes it.
  void abort() override {
    platform::AspiAbortRequest stop;
    stop.SRB_HaId = request.SRB_HaId;
    stop.SRB_ToAbort = &request;
    send(&stop);
  }
};

}  // namespace

AspiResult SendAspiRequest(platform::SendASPI32CommandFn* send, BYTE adapter, BYTE id, const BYTE* cdb,
                           DWORD cdb_length, BYTE direction, void* buffer, DWORD length, TransferCancel* cancel) {
  DebugPrint(13, "==>ASPIExecSCSICommand");
  auto held = std::make_unique<HeldRequest>();
  held->send = send;
  held->done = platform::Event::create(true, false);
  platform::AspiExecRequest& request = held->request;
  request.SRB_HaId = adapter;
  request.SRB_Flags = direction | platform::ASPI_SRB_EVENT_NOTIFY;
  request.SRB_Target = id;
  request.SRB_BufLen = length;
  if (buffer != nullptr && length != 0) request.SRB_BufPointer = static_cast<BYTE*>(buffer);
  request.SRB_SenseLen = platform::kAspiSenseLength;
  request.SRB_CDBLen = static_cast<BYTE>(std::min<DWORD>(cdb_length, platform::kAspiCdbSize));
  std::memcpy(request.CDBByte, cdb, request.SRB_CDBLen);
  request.SRB_PostProc = &held->done;
  bool handed_back = true;
  // A cancelled page sends nothing more; a cancel meanwhile aborts the request.
  const bool allowed = cancel == nullptr || cancel->attach(held.get());
  if (send != nullptr && held->done && allowed) {
    held->done.reset();
    // The record is the layer's until the call returns a final status or
    // the event says it completed. One that outlasts the wait is aborted
    // and waited for again.
    if (send(&request) == platform::ASPI_SS_PENDING && held->done.wait(kAspiPendingWaitMs) != WAIT_OBJECT_0) {
      DebugPrint(13, "ASPIExecSCSICommand: pending after %u ms, aborted", kAspiPendingWaitMs);
      held->abort();
      handed_back = held->done.wait(kAspiAbortWaitMs) == WAIT_OBJECT_0;
    }
  }
  if (cancel != nullptr) cancel->release();
  AspiResult result;
  if (!handed_back) {
    // Never completed: the layer keeps the record, and it is left to it.
    DebugPrint(13, "srbExec.SRB_Status=%d (left to the layer)", platform::ASPI_SS_PENDING);
    (void)held.release();
    return result;
  }
  DebugPrint(13, "srbExec.SRB_Status=%d, srbExec.SRB_HaStat=%d, srbExec.SRB_TargStat=%d", request.SRB_Status,
             request.SRB_HaStat, request.SRB_TargStat);
  result.status = request.SRB_Status;
  result.ha_status = request.SRB_HaStat;
  result.target_status = request.SRB_TargStat;
  std::memcpy(result.sense, request.SenseArea, sizeof request.SenseArea);
  return result;
}

}  // namespace cmddriver
