// CIoObject: the abstract transport of the command driver. It builds every
// command block of the scanner's command set and hands each block, with its
// data buffer and the direction and length of the data phase, to DoIo, which
// each attachment implements. Besides the command set it owns the translation
// of sense data into gErrorCode, the end-of-page values carried in sense data,
// the merged device list and the factory of the current transport object.
#pragma once

#include <cstddef>

#include "cmddriver/data_types.h"
#include "cmddriver/device_record.h"
#include "cmddriver/records.h"
#include "cmddriver/transfer_cancel.h"
#include "platform/types.h"

// Bytes of the READ(10), SEND(10) and the other 10-byte command blocks.
inline constexpr size_t kCdbSize = 10;
inline constexpr size_t kInquirySize = 160;
inline constexpr size_t kSenseSize = 32;
inline constexpr size_t kWindowDescriptorSize = 71;
inline constexpr size_t kWindowDataSize = 79;
// Largest data length a READ(10) or SEND(10) block can carry (24 bits).
inline constexpr DWORD kMaxCommandDataLen = 0xFFFFFF;

// Command opcodes.
inline constexpr BYTE SCSI_TEST_UNIT_READY = 0x00;
inline constexpr BYTE SCSI_REQUEST_SENSE = 0x03;
inline constexpr BYTE SCSI_MEDIA_CHECK = 0x08;
inline constexpr BYTE SCSI_INQUIRY = 0x12;
inline constexpr BYTE SCSI_RESERVE_UNIT = 0x16;
inline constexpr BYTE SCSI_RELEASE_UNIT = 0x17;
inline constexpr BYTE SCSI_SCAN = 0x1B;
inline constexpr BYTE SCSI_SET_WINDOW = 0x24;
inline constexpr BYTE SCSI_READ10 = 0x28;
inline constexpr BYTE SCSI_SEND10 = 0x2A;

class CIoObject {
 public:
  CIoObject();

  // Virtual operations, in the order of the class's table.
  virtual void ReleaseDevice();
  virtual const char* GetIOTypeName() = 0;
  virtual const char* GetDeviceName() = 0;
  virtual BOOL InitButton();
  virtual BOOL GetButtonState(BYTE* buffer, DWORD length) = 0;
  virtual BOOL TestUnitReady(BYTE control);
  // A length above 5 needs a buffer of at least kInquirySize bytes.
  virtual BOOL Inquiry(BYTE* buffer, BYTE length, BYTE byte1);
  virtual BOOL MediaCheck(BYTE* buffer, BYTE byte3, BYTE length);
  virtual BOOL SetWin(const ScanParam* param, BYTE IsBackgroundScan);
  virtual BOOL SendGamma(BYTE* tables, DWORD length, WORD channel);
  virtual BOOL ReserveCommand(BYTE control);
  virtual BOOL ScanCmd(BYTE flag);
  virtual BOOL ReleaseCmd(BYTE control);
  virtual BOOL SetReadCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                          DWORD ByteAlign);
  virtual BOOL SetSendCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                          DWORD ByteAlign);
  virtual ~CIoObject();
  virtual BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) = 0;
  virtual BOOL ParamToWindowDescription(const ScanParam* param, BYTE* descriptor, BYTE IsBackgroundScan);

  // The merged device list: every enumerator's records filtered through the
  // device table. The caller frees *records with free().
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count, DWORD dwFlag);
  // Makes the transport for the selected device; the result (possibly null)
  // becomes the current transport object.
  static CIoObject* CreateIoObject(const DevInfoEx* selected);
  // gErrorCode value of a 32-byte sense block; 0 when it is not fixed-format.
  // Deferred sense data (an error of an earlier command, reported on this
  // one) translates as current sense data does.
  static DWORD TranslateSenseData(CIoObject* transport, const BYTE* sense);
  // The command that got this sense data completed all the same: a current
  // recovered error (sense key 1) whose condition has no driver code.
  static bool CompletedWithRecovery(const BYTE* sense);
  // The three end-of-page values of the last end-of-page sense data.
  static void GetEOPInfo(CIoObject* transport, DWORD* value1, DWORD* value2, DWORD* value3);

  static CIoObject* current();
  static void set_current(CIoObject* transport);

  const BYTE* inquiry_data() const { return m_Inquiry; }
  // The cancel of the current page's transfers on this transport.
  cmddriver::TransferCancel& transfer_cancel() { return m_TransferCancel; }

 protected:
  // The subclass surface of the transports (the family transports derive
  // from CUSBobject and replace the operations their framing needs): the
  // builders of the READ/SEND(10) and the 6-byte command blocks, which hand
  // the block to DoIo; the stored INQUIRY reply (zeroed when the object is
  // made); the cancel that a transfer of the current page watches.
  BOOL ReadWriteCmd(BYTE opcode, WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink,
                    BYTE Lun, DWORD ByteAlign);
  BOOL SixByteCmd(BYTE opcode, BYTE byte1, BYTE byte3, BYTE byte4, BYTE byte5, void* buffer, DWORD dwReadLen);
  // A request of a block ended in CHECK CONDITION with `sense`: its
  // translation becomes gErrorCode (kErrResource when it has none and no
  // earlier code is set). An end of page's count, which is that of the
  // failed request, gets the `moved` bytes of the block's earlier requests
  // added, since the read loop counts from the block's start.
  void TakeSenseFailure(const BYTE* sense, DWORD moved);

  BYTE m_Inquiry[kInquirySize];
  cmddriver::TransferCancel m_TransferCancel;
};

// INQUIRY data offsets the window builder reads.
inline constexpr size_t kInqHalftoneNum = 63;
inline constexpr size_t kInqAbilityEx2 = 51;
inline constexpr size_t kInqAbilityEx3 = 52;
inline constexpr size_t kInqAbilityEx7 = 128;
inline constexpr size_t kInqAbilityEx8 = 133;
