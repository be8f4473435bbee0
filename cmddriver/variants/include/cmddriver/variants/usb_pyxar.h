// CUSB_Pyxar: the USB transport of device family 4. It keeps the core's
// framing (10-byte command block, one data phase, status byte, REQUEST SENSE
// after CHECK CONDITION) and changes what the family's commands carry
// (mk900/family4.h): a one-exchange INQUIRY of 96 bytes, a 70-byte SET
// WINDOW with the family's descriptor, SCAN with transfer length 1, image
// READs with a 32-bit length fetched in bulk reads of at most 61440 bytes,
// and a 22-byte REQUEST SENSE.
//
// The device is opened and closed around every exchange. An exchange whose
// open or command-block write failed is repeated once after the family's
// own reset (FamilyUsbDevices::Reset); any later failure ends it with 129.
// A cancel of the page's transfers ends an exchange with 129 and is never
// repeated.
//
// Process-wide state: the family's cache of probed devices, its selected
// record and the one CUSB_Pyxar object; ReleaseDevice ends all three.
#pragma once

#include <cstddef>

#include "cmddriver/device_record.h"
#include "cmddriver/io_object.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/records.h"
#include "cmddriver/usb_object.h"
#include "platform/types.h"

namespace cmddriver {
class FamilyUsbDevices;
}

// The READ(10) block of the family: for data type 0 (image) a 32-bit length
// in bytes 6-9, for every other data type a 24-bit length in bytes 6-8 (the
// caller keeps it within kMaxCommandDataLen) and 0 in byte 9. Pure.
void BuildPyxarReadBlock(BYTE (&cdb)[kCdbSize], WORD dataType, DWORD length, BYTE Reserved, WORD dtq, BYTE Lun);

// The family's 71-byte window descriptor of `param` over a stored INQUIRY
// reply (`inquiry`, kInquirySize bytes). FALSE with gErrorCode 117 for a
// ScanMode the window cannot express and 116 for an Xres of 0; `descriptor`
// is then left as it was. Pure apart from gErrorCode and the debug log.
BOOL BuildPyxarWindowDescriptor(const ScanParam& param, const BYTE* inquiry, BYTE IsBackgroundScan, BYTE* descriptor);

class CUSB_Pyxar : public CUSBobject {
 public:
  void ReleaseDevice() override;
  // One INQUIRY of 96 bytes; the first `length` of them (at most 96) go to
  // `buffer`. With a length above 5 (a kInquirySize buffer) the 16-bit
  // fields are turned into host order, AbilityEx1 bit 4 is cleared and the
  // 96 bytes are kept as the object's INQUIRY copy.
  BOOL Inquiry(BYTE* buffer, BYTE length, BYTE byte1) override;
  BOOL SetWin(const ScanParam* param, BYTE IsBackgroundScan) override;
  BOOL ScanCmd(BYTE flag) override;
  BOOL SetReadCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                  DWORD ByteAlign) override;
  BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) override;
  BOOL ParamToWindowDescription(const ScanParam* param, BYTE* descriptor, BYTE IsBackgroundScan) override;

  // The family's devices (probed once, then from the cache until
  // ReleaseDevice). *records is malloc'ed; count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // Selects the cached record of `selected` (ids, and serial when it names
  // one) and returns the one object (made on first use); null when there is
  // no such record or it cannot be opened.
  static CIoObject* InitializeDevice(const DevInfoEx* selected);
  // Probes one candidate device inside a temporary access control of its
  // path: TEST UNIT READY, INQUIRY and the NVM block, directly on the
  // pipes; fills the names, the scanner type and the serial.
  static BOOL CheckPerDevice(DeviceListEntry* device);

  // Ends the family's process-wide state: the one object (as ReleaseDevice
  // does) or, without one, the cache and the selected record.
  static void ReleaseAll();

  static cmddriver::FamilyUsbDevices& devices();
  // The family's reset (FamilyUsbDevices::Reset on its devices).
  static BOOL Reset();
};
