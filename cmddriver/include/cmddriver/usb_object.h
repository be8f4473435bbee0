// CUSBobject: the USB bulk transport of the supported devices. One command is
// one exchange on a device opened for that command alone: the 10-byte command
// block, an optional data phase, one status byte, and after CHECK CONDITION
// (status 2) a REQUEST SENSE whose data becomes gErrorCode. A failed open or
// command write is retried once after CWinUSB::Reset.
//
// The transport's state is process-wide: the cache of probed devices (filled
// by the first enumeration, kept until ReleaseDevice), the selected entry
// (a copy of one cache entry) and the single instance.
//
// The family transports derive from it and keep what they do not replace
// (the button operations, the release, the type name); they use the
// platform's USB calls on their own selected entry and CWinUSB::Reset.
#pragma once

#include "cmddriver/device_record.h"
#include "cmddriver/io_object.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/records.h"
#include "platform/types.h"

class CUSBobject : public CIoObject {
 public:
  CUSBobject() = default;

  void ReleaseDevice() override;
  const char* GetIOTypeName() override;
  const char* GetDeviceName() override;
  BOOL InitButton() override;
  BOOL GetButtonState(BYTE* buffer, DWORD length) override;
  ~CUSBobject() override;
  BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) override;

  // The probed USB devices of families 1, 2 and 5 (the cache; enumerated when
  // it is empty). *records is malloc'ed; count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // Selects the cache entry of `selected` (ids, and serial when it has one)
  // and returns the instance; null when the device cannot be opened.
  static CUSBobject* InitializeDevice(const DevInfoEx* selected);
  // The enumeration probe of one device: TEST UNIT READY, INQUIRY 5 and n,
  // NVRAM read; fills the names, the scanner type and the serial.
  static BOOL CheckPerDevice(DeviceListEntry* entry);

  // The selected USB entry every platform call of the transport passes.
  static DeviceListEntry* selected_entry();

 protected:
  // What one exchange of this framing works with: the selected record, the
  // reset that repairs its lost handle, the bytes REQUEST SENSE asks for
  // (read into a zeroed kSenseSize block) and the largest bulk read of a
  // data phase that fetches image data in parts (0: one bulk read).
  struct ExchangeForm {
    DeviceListEntry* device;
    BOOL (*reset)();
    BYTE sense_length;
    DWORD image_read_chunk;
  };
  // One exchange (DoIo's contract) in that form; `image_data` asks for the
  // data phase in parts of form.image_read_chunk.
  BOOL Exchange(const ExchangeForm& form, const BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen,
                DWORD dwWriteLen, bool image_data);
};

class CWinUSB {
 public:
  // Closes the selected device's handles and initialises it again from the
  // cache (same ids and serial); FALSE when it is gone.
  static BOOL Reset();
};
