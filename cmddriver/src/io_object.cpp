// CIoObject: command blocks of the command set and the current transport.
#include "cmddriver/io_object.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cmddriver/aspi_object.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/families.h"
#include "cmddriver/scsi_object.h"
#include "cmddriver/usb_object.h"

namespace {

// The transport that current() returns: it is set by CreateIoObject and set_current, and cleared
// by ReleaseDevice.
CIoObject* g_current_io = nullptr;

}  // namespace

// m_Inquiry stays zero until an Inquiry with a length above 5 copies the device's answer into it.
CIoObject::CIoObject() { std::memset(m_Inquiry, 0, sizeof(m_Inquiry)); }

CIoObject::~CIoObject() = default;

CIoObject* CIoObject::current() { return g_current_io; }
void CIoObject::set_current(CIoObject* transport) { g_current_io = transport; }

// The global is cleared before the delete, so current() never returns the freed object; the caller
// must not touch this object afterwards.
void CIoObject::ReleaseDevice() {
  if (g_current_io == this) g_current_io = nullptr;
  delete this;
}

BOOL CIoObject::InitButton() { return TRUE; }

// Byte 2 is always zero; dwReadLen is the read length and the write length is 0, as DoIo's
// arguments are used in ReadWriteCmd.
BOOL CIoObject::SixByteCmd(BYTE opcode, BYTE byte1, BYTE byte3, BYTE byte4, BYTE byte5, void* buffer, DWORD dwReadLen) {
  BYTE cdb[6] = {opcode, byte1, 0, byte3, byte4, byte5};
  return DoIo(cdb, sizeof(cdb), buffer, dwReadLen, 0, 1);
}

BOOL CIoObject::TestUnitReady(BYTE control) { return SixByteCmd(SCSI_TEST_UNIT_READY, 0, 0, 0, control, nullptr, 0); }

// Two reads are made: the first 5 bytes give the length in byte 4, then InquiryLength bounds the
// full read by `length`. The conversion and the copy into m_Inquiry happen even when the second
// read fails, and its result is returned.
BOOL CIoObject::Inquiry(BYTE* buffer, BYTE length, BYTE byte1) {
  std::memset(buffer, 0, length);
  if (!SixByteCmd(SCSI_INQUIRY, byte1, 0, 5, 0, buffer, 5)) return FALSE;
  if (length <= 5) return TRUE;
  const BYTE n = cmddriver::InquiryLength(buffer[4], length);
  const BOOL result = SixByteCmd(SCSI_INQUIRY, byte1, 0, n, 0, buffer, n);
  // The caller's buffer holds kInquirySize bytes whenever length > 5.
  cmddriver::InquiryToHostOrder(buffer);
  std::memcpy(m_Inquiry, buffer, std::min<size_t>(n, kInquirySize));
  return result;
}

BOOL CIoObject::MediaCheck(BYTE* buffer, BYTE byte3, BYTE length) {
  return SixByteCmd(SCSI_MEDIA_CHECK, 0, byte3, length, 0, buffer, length);
}

BOOL CIoObject::SetWin(const ScanParam* param, BYTE IsBackgroundScan) {
  std::array<BYTE, kWindowDataSize> data{};
  // The descriptor size goes big-endian in bytes 6-7 of the header and the descriptor starts at
  // byte 8; the block's bytes 7-8 carry the total length, sent as a write.
  cmddriver::store_be(&data[6], kWindowDescriptorSize, 2);
  if (!ParamToWindowDescription(param, &data[8], IsBackgroundScan)) return FALSE;
  BYTE cdb[10] = {SCSI_SET_WINDOW, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  cmddriver::store_be(&cdb[7], kWindowDataSize, 2);
  return DoIo(cdb, sizeof(cdb), data.data(), 0, kWindowDataSize, 1);
}

BOOL CIoObject::SendGamma(BYTE* tables, DWORD length, WORD channel) {
  // Channel 0 sends three consecutive tables of `length` bytes with qualifiers 0, 1 and 2,
  // stopping at the first failure; channel n sends only table n - 1.
  if (channel == 0) {
    for (WORD dtq = 0; dtq < 3; ++dtq) {
      if (!SetSendCmd(kDataTypeGamma, tables + static_cast<size_t>(length) * dtq, length, 0, dtq, 0, 0, 1))
        return FALSE;
    }
    return TRUE;
  }
  return SetSendCmd(kDataTypeGamma, tables + static_cast<size_t>(length) * (channel - 1), length, 0,
                    static_cast<WORD>(channel - 1), 0, 0, 1);
}

BOOL CIoObject::ReserveCommand(BYTE control) { return SixByteCmd(SCSI_RESERVE_UNIT, 0, 0, 0, control, nullptr, 0); }

// Any nonzero flag puts 0x40 in the last byte, and zero puts 0x80.
BOOL CIoObject::ScanCmd(BYTE flag) { return SixByteCmd(SCSI_SCAN, 0, 0, 0, flag != 0 ? 0x40 : 0x80, nullptr, 0); }

BOOL CIoObject::ReleaseCmd(BYTE control) { return SixByteCmd(SCSI_RELEASE_UNIT, 0, 0, 0, control, nullptr, 0); }

BOOL CIoObject::SetReadCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                           DWORD ByteAlign) {
  DebugPrint(
      13, "SetReadCmd in, dataType=%d, pBuffer=%p, dataLen=%d,Reserved=%d,dtq=0x%x, CtrlLink=%d, Lun=%d, ByteAlign=%d",
      dataType, buffer, dataLen, Reserved, dtq, CtrlLink, Lun, ByteAlign);
  return ReadWriteCmd(SCSI_READ10, dataType, buffer, dataLen, Reserved, dtq, CtrlLink, Lun, ByteAlign);
}

BOOL CIoObject::SetSendCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE CtrlLink, BYTE Lun,
                           DWORD ByteAlign) {
  DebugPrint(
      13, "SetSendCmd in, dataType=%d, pBuffer=%p, dataLen=%d,Reserved=%d,dtq=0x%x, CtrlLink=%d, Lun=%d, ByteAlign=%d",
      dataType, buffer, dataLen, Reserved, dtq, CtrlLink, Lun, ByteAlign);
  return ReadWriteCmd(SCSI_SEND10, dataType, buffer, dataLen, Reserved, dtq, CtrlLink, Lun, ByteAlign);
}

BOOL CIoObject::ReadWriteCmd(BYTE opcode, WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq,
                             BYTE CtrlLink, BYTE Lun, DWORD ByteAlign) {
  // The block carries 24 bits of length; a longer transfer would leave the
  // device and the host disagreeing about the data phase.
  if (dataLen > kMaxCommandDataLen) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  // The layout is: Lun in byte 1, the data type in byte 2, Reserved in byte 3, the qualifier
  // big-endian in bytes 4-5, the length in bytes 6-8 and CtrlLink in byte 9; a read passes dataLen
  // as the read length and a send passes it as the write length.
  BYTE cdb[10] = {opcode, Lun, static_cast<BYTE>(dataType), Reserved, 0, 0, 0, 0, 0, CtrlLink};
  cmddriver::store_be(&cdb[4], dtq, 2);
  cmddriver::store_be(&cdb[6], dataLen, 3);
  const bool read = opcode == SCSI_READ10;
  return DoIo(cdb, sizeof(cdb), buffer, read ? dataLen : 0, read ? 0 : dataLen, ByteAlign);
}

CIoObject* CIoObject::CreateIoObject(const DevInfoEx* selected) {
  // USB devices use their family's own transport where ASICtype has one, otherwise the generic USB
  // object; SCSI falls back to the ASPI object when the SCSI one returns null. Any other link type
  // leaves the current transport as it was and returns it.
  switch (selected->Info.LinkType) {
    case LINK_USB:
      if (const cmddriver::FamilyTransport own = cmddriver::family_transport(selected->ASICtype)) {
        g_current_io = own(selected);
      } else {
        g_current_io = CUSBobject::InitializeDevice(selected);
      }
      break;
    case LINK_SCSI:
      g_current_io = CSCSIobject::InitializeDevice(selected);
      if (g_current_io == nullptr) g_current_io = CASPIobject::InitializeDevice(selected);
      break;
    default: break;
  }
  return g_current_io;
}
