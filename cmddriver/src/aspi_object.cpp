// CASPIobject: the enumeration of the ASPI layer's targets, the selection of
// a cached unit, and the requests of DoIo.
#include "cmddriver/aspi_object.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmddriver/aspi_request.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_list.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/scsi_device_record.h"
#include "cmddriver/scsi_pass_through.h"
#include "platform/clock.h"
#include "platform/device/scsi_scanner.h"

namespace {

using cmddriver::AspiResult;

constexpr BYTE kInquiryProbeLength = 96;
static_assert(kInquiryProbeLength >= cmddriver::kScsiRecordInquiryBytes);
constexpr BYTE kScannerDeviceType = 6;
constexpr DWORD kLayerSettleMs = 100;

CASPIobject* g_instance = nullptr;
AspiDeviceEntry g_selected = {};
AspiDeviceEntry* g_cache = nullptr;
DWORD g_cache_count = 0;
// The layer loaded for the selected unit: made by the initialisation and
// deleted by the release or the library's detach. Never a static object: at
// a process's exit the static destructors run before the detach, which may
// still send a scanner's last commands through the layer and unloads it.
cmddriver::AspiLayer* g_layer = nullptr;

void unload_layer() {
  delete g_layer;
  g_layer = nullptr;
}

void free_cache() {
  std::free(g_cache);
  g_cache = nullptr;
  g_cache_count = 0;
}

// A request of the enumeration, judged without its sense: no final status
// or no device is kErrNoDevice, a target status other than CHECK CONDITION
// kErrScsiRequest; a CHECK CONDITION leaves gErrorCode as it is.
bool probe_request(const cmddriver::AspiLayer& layer, BYTE adapter, BYTE id, const BYTE* cdb, DWORD cdb_length,
                   BYTE* data, DWORD length) {
  const AspiResult r =
      cmddriver::SendAspiRequest(layer.send(), adapter, id, cdb, cdb_length, platform::ASPI_SRB_DIR_IN, data, length);
  if (!r.succeeded()) {
    if (r.status == platform::ASPI_SS_PENDING || r.status == platform::ASPI_SS_NO_DEVICE) {
      gErrorCode = kErrNoDevice;
    } else if (r.target_status != platform::kScsiStatusCheckCondition) {
      gErrorCode = kErrScsiRequest;
    }
  }
  DebugPrint(13, "<==ASPIExecSCSICommand = %d", r.succeeded());
  return r.succeeded();
}

// The unit at `id` on `adapter` into `entry` when it is a scanner.
bool probe_target(const cmddriver::AspiLayer& layer, BYTE adapter, BYTE id, AspiDeviceEntry& entry) {
  BYTE inquiry[kInquiryProbeLength] = {};
  const BYTE inquiry_cdb[6] = {SCSI_INQUIRY, 0, 0, 0, kInquiryProbeLength, 0};
  const bool answered = probe_request(layer, adapter, id, inquiry_cdb, sizeof inquiry_cdb, inquiry, sizeof inquiry);
  DebugPrint(13, "tempRet = %d", answered);
  if (!answered || inquiry[0] != kScannerDeviceType) return false;
  DebugPrint(13, "Find SCSI bySCSIID = %d, byAdaptorID = %d", id, adapter);
  entry = {};
  DevInfo& info = entry.devInfo;
  cmddriver::fill_scsi_record(info, inquiry);
  std::snprintf(entry.szAspiName, sizeof entry.szAspiName, "0000ASPI_%s%d%d", info.szModelName, adapter, id);
  std::snprintf(entry.szScsiId, sizeof entry.szScsiId, "%d", id);
  entry.byHaId = adapter;
  entry.byTargetId = id;
  DebugPrint(13, "ScannerType = %d", info.ScannerType);
  BYTE nvram[cmddriver::kNvramBlockSize] = {};
  BYTE nvram_cdb[kCdbSize];
  cmddriver::nvram_read_cdb(nvram_cdb);
  if (probe_request(layer, adapter, id, nvram_cdb, sizeof nvram_cdb, nvram, sizeof nvram)) {
    cmddriver::take_serial_number(info, nvram);
  }
  return true;
}

// Fills the cache with the scanners the layer reaches: per host adapter the
// one with the highest SCSI id. The layer is loaded for this alone (a load
// of its own: an initialised transport keeps its load meanwhile).
void enumerate() {
  cmddriver::AspiLayer layer;
  g_cache = static_cast<AspiDeviceEntry*>(std::calloc(kAspiCacheSize, sizeof(AspiDeviceEntry)));
  const char* failure = g_cache == nullptr ? "calloc" : layer.load(true);
  DWORD info = 0;
  if (failure == nullptr) {
    platform::sleep_ms(kLayerSettleMs);
    info = layer.support_info();
    if (platform::aspi_support_status(info) != platform::ASPI_SS_COMP) failure = "byASPIStatus != SS_COMP";
  }
  if (failure == nullptr) {
    const BYTE adapters = platform::aspi_adapter_count(info);
    DebugPrint(13, "HACount = %d", adapters);
    for (unsigned adapter = 0; adapter < adapters && g_cache_count < kAspiCacheSize; ++adapter) {
      for (int id = static_cast<int>(platform::kMaxAspiId); id >= 0; --id) {
        DebugPrint(13, "HA_num = %d, SCSI_ID = %d", adapter, id);
        if (!probe_target(layer, static_cast<BYTE>(adapter), static_cast<BYTE>(id), g_cache[g_cache_count])) {
          continue;
        }
        ++g_cache_count;
        break;
      }
    }
  } else {
    DebugPrint(12, "**** %s LastError=%d **** ", failure, platform::last_error());
  }
  layer.unload();
}

}  // namespace

const AspiDeviceEntry* CASPIobject::selected_entry() { return &g_selected; }

void CASPIobject::DropDeviceCache() {
  free_cache();
  unload_layer();
}

CASPIobject::~CASPIobject() {
  if (g_instance == this) g_instance = nullptr;
}

void CASPIobject::ReleaseDevice() {
  unload_layer();
  free_cache();
  if (current() == this) set_current(nullptr);
  delete this;
}

const char* CASPIobject::GetIOTypeName() { return "SCSI"; }
const char* CASPIobject::GetDeviceName() { return g_selected.szScsiId; }
BOOL CASPIobject::InitButton() { return TRUE; }

BOOL CASPIobject::GetButtonState(BYTE* buffer, DWORD length) {
  if (buffer != nullptr) std::memset(buffer, 0, length);
  return TRUE;
}

BOOL CASPIobject::GetDeviceList(DevInfoEx** records, DWORD* count) {
  DebugPrint(13, "CASPIobject::GetDeviceList in");
  if (g_cache_count == 0) {
    free_cache();
    enumerate();
  }
  DebugPrint(13, "CWinASPI::GetDeviceList m_DeviceCount = %d", g_cache_count);
  const bool copied = cmddriver::copy_cached_records(g_cache, g_cache_count, records, count);
  if (g_cache_count == 0) free_cache();
  DebugPrint(13, "CWinASPI::GetDeviceList out, nCount = %d", *count);
  return copied ? TRUE : FALSE;
}

CASPIobject* CASPIobject::InitializeDevice(const DevInfoEx* selected) {
  DebugPrint(12, "CASPIobject::InitializeDevice in");
  CASPIobject* result = nullptr;
  // The named unit is taken (a selection without a serial takes the first
  // of its model); the layer is loaded once, for that unit.
  for (DWORD i = 0; i < g_cache_count && result == nullptr; ++i) {
    if (!cmddriver::same_scsi_unit(g_cache[i].devInfo, selected->Info)) continue;
    g_selected = g_cache[i];
    if (g_layer == nullptr) g_layer = new (std::nothrow) cmddriver::AspiLayer();
    if (g_layer == nullptr) break;
    if (const char* failure = g_layer->load(false)) {
      DebugPrint(12, "%s LastError=%d", failure, platform::last_error());
      continue;
    }
    std::snprintf(gCurrentDevicePath, sizeof gCurrentDevicePath, "aspi%d", g_selected.byHaId);
    if (g_instance == nullptr) g_instance = new (std::nothrow) CASPIobject();
    result = g_instance;
    if (result == nullptr) unload_layer();
  }
  free_cache();
  return result;
}

BOOL CASPIobject::DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) {
  DebugPrint(12, "=>CASPIobject::DoIo, cmd=0x%02X, dwReadLen=%d, dwWriteLen=%d", cdb[0], dwReadLen, dwWriteLen);
  BOOL ret = TRUE;
  if (dwReadLen != 0) {
    const DWORD chunk = cmddriver::PassThroughChunk(dwReadLen, ByteAlign);
    auto* position = static_cast<BYTE*>(buffer);
    for (DWORD moved = 0; ret && moved < dwReadLen;) {
      const DWORD transfer = std::min(dwReadLen - moved, chunk);
      ret = ASPIExecSCSICommand(cdb, cdbLength, platform::ASPI_SRB_DIR_IN, position, transfer, moved);
      position += transfer;
      moved += transfer;
    }
  } else if (dwWriteLen != 0) {
    ret = ASPIExecSCSICommand(cdb, cdbLength, platform::ASPI_SRB_DIR_OUT, buffer, dwWriteLen, 0);
  } else {
    ret = ASPIExecSCSICommand(cdb, cdbLength, platform::ASPI_SRB_DIR_NONE, nullptr, 0, 0);
  }
  DebugPrint(12, "<=CAspiIO::DoIo, ret = %d", ret);
  return ret;
}

BOOL CASPIobject::ASPIExecSCSICommand(const BYTE* cdb, DWORD cdbLength, BYTE direction, void* buffer, DWORD length,
                                      DWORD moved) {
  // The page's cancel aborts the request in progress.
  const AspiResult r =
      cmddriver::SendAspiRequest(g_layer != nullptr ? g_layer->send() : nullptr, g_selected.byHaId,
                                 g_selected.byTargetId, cdb, cdbLength, direction, buffer, length, &m_TransferCancel);
  const bool check_condition = r.target_status == platform::kScsiStatusCheckCondition;
  // A recovered error: the command completed and moved its data.
  const bool ok = r.succeeded() || (check_condition && CompletedWithRecovery(r.sense));
  if (!ok) {
    if (r.status == platform::ASPI_SS_NO_DEVICE) {
      gErrorCode = kErrNoDevice;
    } else if (check_condition && r.has_sense()) {
      TakeSenseFailure(r.sense, moved);
    } else if (!check_condition && r.target_status != platform::kScsiStatusGood) {
      gErrorCode = kErrScsiRequest;
    } else {
      // No final status, a failure of the host adapter, or no sense to tell.
      gErrorCode = kErrNoDevice;
    }
  }
  DebugPrint(13, "<==ASPIExecSCSICommand = %d", ok);
  return ok ? TRUE : FALSE;
}
