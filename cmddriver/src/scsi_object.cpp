// CSCSIobject: the enumeration cache, the selection of a cached device and
// the chunked pass-through requests of DoIo.
#include "cmddriver/scsi_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/scsi_device_record.h"
#include "cmddriver/scsi_pass_through.h"

namespace {

CSCSIobject* g_instance = nullptr;
DeviceListEntry g_selected = {};
DeviceListEntry* g_cache = nullptr;
DWORD g_cache_count = 0;

}  // namespace

DeviceListEntry* CSCSIobject::selected_entry() { return &g_selected; }

void CSCSIobject::DropDeviceCache() {
  CPlatform* platform = GetPlatform();
  for (DWORD i = 0; i < g_cache_count; ++i) platform->CloseSCSIDevice(&g_cache[i]);
  std::free(g_cache);
  g_cache = nullptr;
  g_cache_count = 0;
}

CSCSIobject::~CSCSIobject() {
  if (g_instance == this) g_instance = nullptr;
}

void CSCSIobject::ReleaseDevice() {
  CPlatform* platform = GetPlatform();
  platform->CloseSCSIDevice(&g_selected);
  DropDeviceCache();
  if (current() == this) set_current(nullptr);
  delete this;
}

const char* CSCSIobject::GetIOTypeName() { return "SCSI"; }
const char* CSCSIobject::GetDeviceName() { return g_selected.devInfo.szDeviceName; }
BOOL CSCSIobject::InitButton() { return TRUE; }

BOOL CSCSIobject::GetButtonState(BYTE* buffer, DWORD length) {
  if (buffer != nullptr) std::memset(buffer, 0, length);
  return TRUE;
}

BOOL CSCSIobject::GetDeviceList(DevInfoEx** records, DWORD* count) {
  if (g_cache_count == 0) {
    std::free(g_cache);
    g_cache = nullptr;
    GetPlatform()->GetSCSIDeviceList(&g_cache, &g_cache_count);
    if (g_cache == nullptr) g_cache_count = 0;
  }
  const bool copied = cmddriver::copy_cached_records(g_cache, g_cache_count, records, count);
  DebugPrint(12, "CSCSIobject::GetDeviceList out, pdwCount = %d", *count);
  return copied ? TRUE : FALSE;
}

CSCSIobject* CSCSIobject::InitializeDevice(const DevInfoEx* selected) {
  DebugPrint(12, "CSCSIobject::InitializeDevice in");
  CPlatform* platform = GetPlatform();
  CSCSIobject* result = nullptr;
  for (DWORD i = 0; i < g_cache_count; ++i) {
    DeviceListEntry& cached = g_cache[i];
    // The named unit is taken; a selection without a serial takes the first
    // unit of its model that opens. Every other record is closed, so no
    // handle outlives the cache.
    if (result != nullptr || !cmddriver::same_scsi_unit(cached.devInfo, selected->Info)) {
      platform->CloseSCSIDevice(&cached);
      continue;
    }
    platform->CloseSCSIDevice(&g_selected);
    g_selected = cached;
    cached.Scsi.hDevice = nullptr;  // the selected entry owns what the copy shares
    if (!platform->OpenSCSIDevice(&g_selected)) {
      platform->CloseSCSIDevice(&g_selected);
      continue;
    }
    platform->GetSCSIDevicePath(&g_selected, gCurrentDevicePath);
    if (g_instance == nullptr) g_instance = new (std::nothrow) CSCSIobject();
    result = g_instance;
  }
  DropDeviceCache();
  DebugPrint(12, "CSCSIobject::InitializeDevice out");
  return result;
}

BOOL CSCSIobject::DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) {
  platform::ScsiDirection direction = platform::ScsiDirection::none;
  DWORD remaining = 0;
  if (dwReadLen != 0) {
    direction = platform::ScsiDirection::in;
    remaining = dwReadLen;
  } else if (dwWriteLen != 0) {
    direction = platform::ScsiDirection::out;
    remaining = dwWriteLen;
  }
  const DWORD chunk = cmddriver::PassThroughChunk(remaining, ByteAlign);
  HSCSIDEVICE device = g_selected.Scsi.hDevice;
  auto* position = static_cast<BYTE*>(buffer);
  DWORD moved = 0;
  cmddriver::PassThroughResult step;
  // The page's cancel ends a request whose device stopped answering.
  bool ok = m_TransferCancel.attach(device);
  if (!ok) platform::set_last_error(ERROR_OPERATION_ABORTED);
  while (ok) {
    const DWORD transfer = std::min(remaining, chunk);
    step = cmddriver::SendPassThrough(device, cdb, cdbLength, direction, position, transfer);
    // A recovered error: the request completed and moved its data.
    ok = step.succeeded(transfer) ||
         (step.error == ERROR_SUCCESS && step.returned == transfer &&
          (step.srb_status & platform::SRB_STATUS_AUTOSENSE_VALID) != 0 && CompletedWithRecovery(step.sense));
    if (!ok) break;
    if (position != nullptr) position += transfer;
    remaining -= transfer;
    moved += transfer;
    if (remaining == 0) break;
  }
  m_TransferCancel.release();
  if (ok) return TRUE;
  DebugPrint(13, "SCSI.SendCommand error = %d", platform::last_error());
  // A cancelled handle refuses every later request: the commands after the
  // page (RELEASE UNIT, the next page) go to the node opened again.
  if (step.error == ERROR_OPERATION_ABORTED) GetPlatform()->OpenSCSIDevice(&g_selected);
  TakeSenseFailure(step.sense, moved);
  return FALSE;
}
