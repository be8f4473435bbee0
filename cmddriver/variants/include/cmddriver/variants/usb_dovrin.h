// CUSB_Dovrin: the USB transport of device family 3. It replaces the core's
// 10-byte command blocks by the family's framed transactions (see
// dovrin_protocol.h): a device command is a 16-bit function code and a
// 16-bit parameter. The core's SCSI-style calls map onto function codes; in
// raw mode (LUN 0xFF) SetReadCmd/SetSendCmd name the function (data type)
// and parameter (qualifier) directly, which the family's scanner class uses.
// The INQUIRY reply the core expects is synthesised from the device's
// DeviceInformation stream and DeviceCapability block.
//
// The device is opened and closed around every transaction. A transaction
// whose open or command-block write failed is repeated once after the
// family's own reset (FamilyUsbDevices::Reset); any later failure ends it,
// as the device may already have acted. A cancel of the page's transfers
// ends a transaction with 129 and is never repeated.
//
// Process-wide state: the family's cache of probed devices, its selected
// record and the one CUSB_Dovrin object; ReleaseDevice ends all three.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cmddriver/device_record.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/usb_object.h"
#include "cmddriver/variants/dovrin_protocol.h"
#include "platform/types.h"

namespace cmddriver {
class FamilyUsbDevices;
}

// LUN of a raw-mode SetReadCmd/SetSendCmd.
inline constexpr BYTE kDovrinRawLun = 0xFF;

#pragma pack(push, 1)
// The scan window of function 0x0024: the first 32 of the 64 bytes sent
// (little-endian on the wire; this is the host-order view of the fields).
struct MfpWindow {
  WORD XRes;
  WORD YRes;
  DWORD XStart;
  DWORD YStart;
  DWORD Width;
  DWORD Length;
  DWORD MaxPaperLength;
  WORD ImageSource;
  WORD ImageMode;
  WORD ADFCapability;
  BYTE CompressType;
  BYTE PagesPerJob;
};
#pragma pack(pop)
static_assert(sizeof(MfpWindow) == 32);

// Window ImageMode values.
inline constexpr WORD kMfpModeColor = 5;
inline constexpr WORD kMfpModeGray = 4;  // grey without a colour filter

// A block of device data read by its size (first the 8-byte length with
// parameter 1, then the data with parameter 0).
struct DovrinBlock {
  std::unique_ptr<BYTE[]> data;
  uint64_t length = 0;
};

// The INQUIRY reply's presets and what a DeviceInformation stream sets in
// it (records in stream order), and the bits of a DeviceCapability block.
// Pure: the device's bytes are only read, within the given lengths.
void ApplyDeviceInformation(InquiryData& reply, const BYTE* stream, uint64_t length);
void ApplyDeviceCapability(InquiryData& reply, const BYTE* block, uint64_t length);

// The step at which a sized read failed.
enum class DovrinReadStep { size, length, allocate, read };

class CUSB_Dovrin : public CUSBobject {
 public:
  void ReleaseDevice() override;
  BOOL TestUnitReady(BYTE control) override;
  BOOL Inquiry(BYTE* buffer, BYTE length, BYTE byte1) override;
  BOOL MediaCheck(BYTE* buffer, BYTE byte3, BYTE length) override;
  BOOL SetWin(const ScanParam* param, BYTE IsBackgroundScan) override;
  BOOL SendGamma(BYTE* tables, DWORD length, WORD channel) override;
  BOOL ReserveCommand(BYTE control) override;
  BOOL ScanCmd(BYTE flag) override;
  BOOL ReleaseCmd(BYTE control) override;
  BOOL SetReadCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                  DWORD ByteAlign) override;
  BOOL SetSendCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                  DWORD ByteAlign) override;
  BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) override;
  BOOL ParamToWindowDescription(const ScanParam* param, BYTE* descriptor, BYTE IsBackgroundScan) override;

  // The family's devices (probed once, then from the cache until
  // ReleaseDevice). *records is malloc'ed, their family word 0; count 0
  // and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // Selects the cached record of `selected` (ids, and serial when it names
  // one) and returns the one object (made on first use); null when none.
  static CIoObject* InitializeDevice(const DevInfoEx* selected);
  // Probes one candidate device inside a temporary access control of its
  // path, and completes its names, scanner type and serial.
  static BOOL CheckPerDevice(DeviceListEntry* device);

  // One transaction on an open device; `length` is what `buffer` holds or
  // provides. Sets gErrorCode as its status says (0 and 1 succeed); a read
  // whose data phase brings fewer than `length` bytes ends well only at the
  // end of a page (status 3), otherwise it fails with 129. An end of page in
  // either status block sets gEOPTransfer to the data size. *delivered (when
  // given) gets the bytes a read's data phase brought into `buffer`,
  // whichever status ends the transaction: 0 without a data phase.
  static BOOL MfpTransaction(DeviceListEntry* device, const BYTE* block, void* buffer, uint64_t length,
                             uint64_t* delivered = nullptr);
  // The bytes the data phase of the last image READ brought in, whichever
  // status ended it (0 when it had none). Each image READ sets it afresh.
  DWORD ImageDataDelivered() const { return m_ImageDelivered; }
  // Of a failed image READ whose data phase brought `delivered` bytes, those
  // its page keeps: all of them at an end of page (184, 189: the family's
  // count is that data phase) or a multifeed (187), so a count of 0 keeps
  // nothing; none after any other failure.
  static DWORD FailedReadKeeps(DWORD code, DWORD delivered);
  // The synthesised INQUIRY reply, its first `length` bytes (at most 160)
  // into `buffer`, on an open device.
  static BOOL InquiryCmd(DeviceListEntry* device, BYTE* buffer, BYTE length);
  // One read transaction of the family: function, parameter, the buffer and
  // its length. On an open device (OpenDeviceRead) or through DoIo.
  using Read = std::function<BOOL(WORD function, WORD parameter, void* buffer, uint64_t length)>;
  static Read OpenDeviceRead(DeviceListEntry* device);
  // The size query and read of a stream or block: every size-then-read of
  // the family. FALSE when a transaction failed (gErrorCode as it said),
  // when the length is above kMaxStreamLength (gErrorCode 123) or memory is
  // short (152); a length of 0 succeeds with no data. `failed` names the
  // failed step.
  static BOOL ReadSizedBlock(const Read& read, WORD function, DovrinBlock& block, DovrinReadStep& failed);

  // A fresh command block of `function` and `parameter` for `length` bytes.
  static void BuildCommandBlock(BYTE* block, WORD function, WORD parameter, uint64_t length);

  // Ends the family's process-wide state: the one object (as ReleaseDevice
  // does) or, without one, the cache and the selected record.
  static void ReleaseAll();

  static cmddriver::FamilyUsbDevices& devices();
  // The family's reset (FamilyUsbDevices::Reset on its devices).
  static BOOL Reset();

 private:
  // One transaction of `function` through DoIo.
  BOOL Transact(WORD function, WORD parameter, void* buffer, DWORD length, DWORD read_length, DWORD write_length);
  // A raw command of the slot operations, sent through SetSendCmd.
  BOOL Raw(WORD function, WORD parameter = 0, void* buffer = nullptr, DWORD length = 0, DWORD byte_align = 0);
  // One gamma table of 16-bit entries, sent little-endian (a swapped copy).
  BOOL SendOneGamma(const BYTE* table, DWORD length, WORD channel, DWORD byte_align);

  BYTE m_Window[dovrin::kWindowBufferSize] = {};
  DWORD m_ImageDelivered = 0;
};
