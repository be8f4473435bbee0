// CUSB_Pyxar: the exchange of the family's framing and the command blocks it
// replaces.
#include "cmddriver/variants/usb_pyxar.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/variants/family_usb_devices.h"
#include "mk900/family4.h"

namespace f4 = mk900::family4;

namespace {

constexpr BYTE kScanFlag = 0x40;
constexpr BYTE kCalibrateEachPage = 0x10;  // AbilityEx1 bit 4

bool is_image_read(const BYTE* cdb) { return cdb[0] == SCSI_READ10 && cdb[2] == f4::kImageDataType; }

}  // namespace

void BuildPyxarReadBlock(BYTE (&cdb)[kCdbSize], WORD dataType, DWORD length, BYTE Reserved, WORD dtq, BYTE Lun) {
  std::memset(cdb, 0, kCdbSize);
  cdb[0] = SCSI_READ10;
  cdb[1] = Lun;
  cdb[2] = static_cast<BYTE>(dataType);
  cdb[3] = Reserved;
  cmddriver::store_be(&cdb[4], dtq, 2);
  if (dataType == f4::kImageDataType) {
    cmddriver::store_be(&cdb[6], length, 4);
  } else {
    cmddriver::store_be(&cdb[6], length, 3);
  }
}

cmddriver::FamilyUsbDevices& CUSB_Pyxar::devices() {
  // Trivially destructible: the library's detach empties it, possibly after
  // the static destructors have run.
  static cmddriver::FamilyUsbDevices devices("CUSB_Pyxar");
  return devices;
}

BOOL CUSB_Pyxar::Reset() { return devices().Reset(); }

BOOL CUSB_Pyxar::DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD) {
  const ExchangeForm form{devices().selected(), &CUSB_Pyxar::Reset, f4::kSenseLength, f4::kImageReadChunk};
  return Exchange(form, cdb, cdbLength, buffer, dwReadLen, dwWriteLen, is_image_read(cdb));
}

BOOL CUSB_Pyxar::Inquiry(BYTE* buffer, BYTE length, BYTE byte1) {
  std::memset(buffer, 0, length);
  // The reply goes into a block of the core's INQUIRY size, so that its
  // fields past the 96 bytes read as 0.
  BYTE reply[kInquirySize] = {};
  BYTE cdb[6] = {SCSI_INQUIRY, byte1, 0, 0, f4::kInquiryLength, 0};
  const BOOL result = DoIo(cdb, sizeof(cdb), reply, f4::kInquiryLength, 0, 1);
  if (length > 5) {
    cmddriver::InquiryToHostOrder(reply);
    reply[offsetof(InquiryData, AbilityEx1)] &= static_cast<BYTE>(~kCalibrateEachPage);
    std::memcpy(m_Inquiry, reply, f4::kInquiryLength);
  }
  std::memcpy(buffer, reply, std::min<size_t>(length, f4::kInquiryLength));
  return result;
}

BOOL CUSB_Pyxar::ParamToWindowDescription(const ScanParam* param, BYTE* descriptor, BYTE IsBackgroundScan) {
  return BuildPyxarWindowDescriptor(*param, m_Inquiry, IsBackgroundScan, descriptor);
}

BOOL CUSB_Pyxar::SetWin(const ScanParam* param, BYTE IsBackgroundScan) {
  BYTE descriptor[kWindowDescriptorSize] = {};
  if (!ParamToWindowDescription(param, descriptor, IsBackgroundScan)) return FALSE;
  BYTE data[f4::kWindowDataSize] = {};
  cmddriver::store_be(&data[6], f4::kWindowDescriptorSent, 2);
  std::memcpy(&data[f4::kWindowHeaderSize], descriptor, f4::kWindowDescriptorSent);
  BYTE cdb[kCdbSize] = {SCSI_SET_WINDOW};
  cmddriver::store_be(&cdb[7], f4::kWindowDataSize, 2);
  return DoIo(cdb, sizeof(cdb), data, 0, f4::kWindowDataSize, 1);
}

BOOL CUSB_Pyxar::ScanCmd(BYTE flag) {
  // The family's SCAN has no data phase for its transfer length.
  BYTE cdb[6] = {SCSI_SCAN, 0, 0, 0, f4::kScanTransferLength, static_cast<BYTE>(flag != 0 ? kScanFlag : 0)};
  return DoIo(cdb, sizeof(cdb), nullptr, 0, 0, 1);
}

BOOL CUSB_Pyxar::SetReadCmd(WORD dataType, void* buffer, DWORD dataLen, BYTE Reserved, WORD dtq, BYTE, BYTE Lun,
                            DWORD ByteAlign) {
  DebugPrint(13, "SetReadCmd in, dataType=%d, pBuffer=%p, dataLen=%d,Reserved=%d,dtq=0x%x, Lun=%d, ByteAlign=%d",
             dataType, buffer, dataLen, Reserved, dtq, Lun, ByteAlign);
  // Only an image READ carries 32 bits of length; a longer READ of another
  // kind would leave the device and the host disagreeing about the data.
  if (dataType != f4::kImageDataType && dataLen > kMaxCommandDataLen) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  BYTE cdb[kCdbSize];
  BuildPyxarReadBlock(cdb, dataType, dataLen, Reserved, dtq, Lun);
  return DoIo(cdb, sizeof(cdb), buffer, dataLen, 0, ByteAlign);
}
