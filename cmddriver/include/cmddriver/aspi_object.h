// CASPIobject: the ASPI transport of the device table's SCSI rows, for units
// an installed ASPI layer reaches (aspi_request.h). Each command block goes
// to the selected target as execute-command requests: one without data or
// for a write, reads in requests of up to 0xFFFF bytes split as the
// pass-through splits them (PassThroughChunk). A request that fails sets
// gErrorCode from its status and sense.
//
// The transport's state is process-wide: the cache of the units the last
// enumeration found (at most kAspiCacheSize, one per host adapter), the
// selected entry, the layer loaded by the initialisation and the single
// instance. The enumeration loads the layer for its own length only.
#pragma once

#include "cmddriver/device_record.h"
#include "cmddriver/io_object.h"
#include "cmddriver/platform_object.h"
#include "platform/types.h"

inline constexpr DWORD kAspiCacheSize = 8;

// One unit the ASPI enumeration found.
struct AspiDeviceEntry {
  DevInfo devInfo;
  char szAspiName[kPlatformPathSize];  // "0000ASPI_" + model + host adapter + SCSI id
  char szScsiId[8];                    // the SCSI id in decimal
  BYTE byHaId;
  BYTE byTargetId;
};

class CASPIobject : public CIoObject {
 public:
  CASPIobject() = default;

  void ReleaseDevice() override;
  const char* GetIOTypeName() override;
  const char* GetDeviceName() override;
  BOOL InitButton() override;
  // SCSI scanners report no buttons: a zeroed buffer, TRUE.
  BOOL GetButtonState(BYTE* buffer, DWORD length) override;
  ~CASPIobject() override;
  BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) override;

  // The scanners the ASPI layer reaches (the cache; enumerated when it is
  // empty). *records is malloc'ed; count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // Selects the cached unit the selection names (its model, vendor and
  // serial; the first of the model when it names no serial) once the layer
  // loads and binds; frees the cache. The instance, or null.
  static CASPIobject* InitializeDevice(const DevInfoEx* selected);

  // Frees the cache and unloads the layer (the library's detach).
  static void DropDeviceCache();

  // The selected unit the transport's requests go to.
  static const AspiDeviceEntry* selected_entry();

 private:
  // One request to the selected unit, judged: a CHECK CONDITION takes its
  // sense into gErrorCode, counting `moved` bytes of the block's earlier
  // requests into an end of page.
  BOOL ASPIExecSCSICommand(const BYTE* cdb, DWORD cdbLength, BYTE direction, void* buffer, DWORD length, DWORD moved);
};
