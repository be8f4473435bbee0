// CSCSIobject: the SCSI pass-through transport of the device table's SCSI
// rows. Each command block goes to the scanner node as pass-through requests
// on the handle opened at initialisation: one request without data or for a
// data phase of up to 0xFFFF bytes, longer ones in chunks (PassThroughChunk)
// that each repeat the same command block. A request that fails takes its
// sense into gErrorCode.
//
// The transport's state is process-wide: the cache of the platform's SCSI
// entries (filled by the first enumeration, freed by the initialisation or
// ReleaseDevice), the selected entry and the single instance.
#pragma once

#include "cmddriver/device_record.h"
#include "cmddriver/io_object.h"
#include "cmddriver/platform_object.h"
#include "platform/types.h"

class CSCSIobject : public CIoObject {
 public:
  CSCSIobject() = default;

  void ReleaseDevice() override;
  const char* GetIOTypeName() override;
  const char* GetDeviceName() override;
  BOOL InitButton() override;
  // SCSI scanners report no buttons: a zeroed buffer, TRUE.
  BOOL GetButtonState(BYTE* buffer, DWORD length) override;
  ~CSCSIobject() override;
  BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) override;

  // The platform's SCSI devices (the cache; enumerated when it is empty).
  // *records is malloc'ed; count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // Opens the cached device the selection names (its model, vendor and
  // serial; the first of the model that opens when it names no serial) and
  // closes the others; frees the cache. The instance, or null when nothing
  // opened.
  static CSCSIobject* InitializeDevice(const DevInfoEx* selected);

  // Closes and frees the cache (the library's detach).
  static void DropDeviceCache();

  // The selected SCSI entry the transport's requests go to.
  static DeviceListEntry* selected_entry();
};
