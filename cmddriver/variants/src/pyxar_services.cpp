// CPyxar's device services: ASIC registers, colour matrix and convolution,
// carriage move and raw-data control, the application list, firmware status
// and version, the finish command.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/raw_control_blocks.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/pyxar_blocks.h"
#include "mk900/family4.h"

namespace f4 = mk900::family4;

namespace {

constexpr WORD kDataTypeFirmwareVersion = 0x52;
constexpr WORD kDataTypeAsicRegister = 0xB0;
constexpr WORD kDataTypeAppList = 0xC1;
constexpr WORD kDataTypeFinish = 0xC2;
constexpr WORD kDataTypePyxarConvolution = 0x89;

constexpr WORD kAppListChecksum = 0;  // qualifiers of SEND 0xC1
constexpr WORD kAppListData = 1;
constexpr WORD kAppListKey = 2;

constexpr BYTE kRegisterWritesLocked = 0x08;  // AbilityEx4 bit 3
constexpr WORD kColorMatrixCount = 3;
// The finish command sends this many zero bytes.
constexpr DWORD kFinishSize = 10;
constexpr DWORD kFirmwareStatusSize = 8;
constexpr DWORD kVersionReplySize = 256;
// The caller's version buffer must hold this many bytes; all of them are zeroed before the read.
constexpr DWORD kVersionBufferSize = 512;
constexpr size_t kVersionTexts = 4;
// Reply texts start every 64 bytes, and output slots every 32 bytes. Text k goes to slot k+1, so
// slot 0 stays zero.
constexpr size_t kVersionReplyStride = 64;
constexpr size_t kVersionSlot = 32;

}  // namespace

// Logs entry, runs `body` under an AccessScope, and turns any const char* thrown by Send, Read or
// the body into FALSE plus a log line. If access is refused, the body does not run.
BOOL CPyxar::Bracketed(const char* name, const std::function<void()>& body) {
  DebugPrint(5, "CPyxar::%s", name);
  BOOL result = FALSE;
  {
    const AccessScope access(*this, name);
    if (access) {
      try {
        body();
        result = TRUE;
      } catch (const char* failed) {
        DebugPrint(1, "CPyxar::%s. ** %s fail **, gErrorCode = %d", name, failed, static_cast<int>(gErrorCode));
      }
    }
  }
  DebugPrint(5, "CPyxar::%s out = %d", name, result);
  return result;
}

// The thrown text is what Bracketed logs as the failed step.
void CPyxar::Send(WORD dataType, const void* data, DWORD length, WORD dtq, const char* failure) {
  // SetSendCmd only reads the data it sends.
  if (!m_pIoObject->SetSendCmd(dataType, const_cast<void*>(data), length, 0, dtq, 0, 0, 1)) throw failure;
}

void CPyxar::Read(WORD dataType, void* data, DWORD length, BYTE reserved, WORD dtq, const char* failure) {
  if (!m_pIoObject->SetReadCmd(dataType, data, length, reserved, dtq, 0, 0, 1)) throw failure;
}

BOOL CPyxar::Send_Finish_Cmd() {
  return Bracketed("SendFinishCmd", [&] {
    // All bytes are zero.
    const std::array<BYTE, kFinishSize> finish{};
    Send(kDataTypeFinish, finish.data(), kFinishSize, 0, "Send 0xC2");
  });
}

// The base class runs first, and a failure there stops the carriage move.
BOOL CPyxar::Send_Raw_Data_Control(RawDataControl* control) {
  return Bracketed("SendRawDataControl", [&] {
    if (!CScanner::Send_Raw_Data_Control(control)) throw "CScanner::Send_Raw_Data_Control";
    // The move from where the carriage was left, in signed steps.
    const int64_t steps = int64_t{control->carriageSteps} - int64_t{static_cast<LONG>(m_LastCarriagePosition)};
    // The difference is taken in 64 bits, so two 32-bit values cannot overflow it, then clamped to
    // ±LONG max. Example: last position 1000 and target 400 give a move of −600.
    const LONG move = static_cast<LONG>(
        std::clamp<int64_t>(steps, -std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max()));
    const std::array<BYTE, 8> unit = cmddriver::OpticalUnitBlock(move);
    DebugPrint(6, "opticalUnit.carriageSteps1 = %d", unit[2]);
    DebugPrint(6, "opticalUnit.carriageSteps2 = %d", unit[3]);
    DebugPrint(6, "opticalUnit.carriageSteps3 = %d", unit[4]);
    DebugPrint(6, "opticalUnit.steps = %d", static_cast<int>(move));
    Send(kDataTypeOpticalUnit, unit.data(), sizeof(unit), 0, "Send 0x88");
    // A move the device refused leaves the carriage where it was.
    m_LastCarriagePosition = static_cast<DWORD>(control->carriageSteps);
  });
}

BOOL CPyxar::Shading_Calibration(BYTE status) {
  return Bracketed("ShadingCalibration", [&] {
    const std::array<BYTE, 16> block = cmddriver::RawControlBlock(m_RawDataControl, status);
    Send(kDataTypeRawControl, block.data(), sizeof(block), 0, "Send 0x93");
  });
}

BOOL CPyxar::Send_App_list_And_CheckSum(WORD totalsizes, void* list) {
  return Bracketed("SendApplistAndCheckSum", [&] {
    // A null list is accepted only together with a size of 0.
    if (list == nullptr && totalsizes != 0) {
      gErrorCode = kErrBadValue;
      throw "no list";
    }
    Send(kDataTypeAppList, list, totalsizes, kAppListData, "Send 0xC1");
  });
}

BOOL CPyxar::Send_App_list_Key() {
  return Bracketed("SendApplistKey", [&] {
    Send(kDataTypeAppList, f4::kAppListKey.data(), static_cast<DWORD>(f4::kAppListKey.size()), kAppListKey,
         "Send 0xC1");
  });
}

BOOL CPyxar::Send_App_List(DWORD checksum) {
  return Bracketed("SendAppList", [&] {
    std::array<BYTE, 4> block{};
    // Only the low 16 bits are sent, big-endian, followed by two zero bytes. For example,
    // 0x12345678 goes out as 56 78 00 00.
    cmddriver::store_be(block.data(), checksum & 0xFFFF, 2);
    Send(kDataTypeAppList, block.data(), sizeof(block), kAppListChecksum, "Send 0xC1");
  });
}

BOOL CPyxar::Read_App_List(DWORD* checksum) {
  // The four bytes land in *checksum as the device sends them, with no byte-order conversion.
  return Bracketed("ReadAppList", [&] { Read(kDataTypeAppList, checksum, sizeof(*checksum), 0, 0, "Read 0xC1"); });
}

BOOL CPyxar::Send_Asic_Register(WORD Address, BYTE value) {
  return Bracketed("SendAsicRegister", [&] {
    // Register writes are refused when bit 3 of AbilityEx4 is set.
    if ((m_Inquiry.AbilityEx4 & kRegisterWritesLocked) != 0) {
      gErrorCode = kErrRegisterLocked;
      throw "register writes locked";
    }
    // Example: address 0x0102 with value 0x7F goes out as 01 02 7F.
    std::array<BYTE, 3> block{0, 0, value};
    cmddriver::store_be(block.data(), Address, 2);
    Send(kDataTypeAsicRegister, block.data(), sizeof(block), 0, "Send 0xB0");
  });
}

BOOL CPyxar::Read_Asic_Register(WORD Address, BYTE* value) {
  // The register address travels as the dtq of the read.
  return Bracketed("ReadAsicRegister", [&] { Read(kDataTypeAsicRegister, value, 1, 0, Address, "Read 0xB0"); });
}

BOOL CPyxar::Detect_Firmware_Status(void* status) {
  return Bracketed("DetectFirmwareStatus", [&] {
    auto* bytes = static_cast<BYTE*>(status);
    Read(kDataTypeFirmwareStatus, bytes, kFirmwareStatusSize, 0, kDefaultReadDtq, "Read 0x90");
    // Bytes 0 and 6 of the status are exchanged after the read.
    std::swap(bytes[0], bytes[6]);
  });
}

BOOL CPyxar::Set_Color_Matrix(void* matrix) {
  // Sent by the class itself (no export reaches it): no access control of its own.
  m_ColorMatrixSent = 1;
  PyxarColorMatrix record;
  // Copies a full PyxarColorMatrix record, so `matrix` must point to one.
  std::memcpy(&record, matrix, sizeof(record));
  if (record.count != kColorMatrixCount) {
    gErrorCode = kErrBadValue;
    return FALSE;
  }
  std::array<BYTE, 18> block = PyxarColorMatrixBlock(record.coefficients);
  // Failures are reported through the return value only: nothing is thrown or logged here.
  return m_pIoObject->SetSendCmd(kDataTypeColorMatrix, block.data(), sizeof(block), 0, 0, 0, 0, 1);
}

BOOL CPyxar::Set_Convolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale) {
  return Bracketed("SetConvolution", [&] {
    const std::array<BYTE, 6> block = PyxarConvolutionBlock({a, b, c, d, e}, Scale);
    Send(kDataTypePyxarConvolution, block.data(), sizeof(block), 0, "Send 0x89");
  });
}

BOOL CPyxar::Get_Firmware_Version(void* version) {
  return Bracketed("GetFirmwareVersion", [&] {
    auto* out = static_cast<char*>(version);
    std::memset(out, 0, kVersionBufferSize);
    std::array<char, kVersionReplySize> reply{};
    Read(kDataTypeFirmwareVersion, reply.data(), kVersionReplySize, 0, kDefaultReadDtq, "Read 0x52");
    // Four texts of the reply, each into a slot of 32 bytes (31 characters
    // and its zero byte at the most).
    for (size_t k = 0; k < kVersionTexts; ++k) {
      const char* text = reply.data() + k * kVersionReplyStride;
      // Each length is at most min(64, 31) = 31, so every slot keeps at least one zero byte from
      // the memset.
      const size_t length = strnlen(text, std::min(kVersionReplyStride, kVersionSlot - 1));
      std::memcpy(out + (k + 1) * kVersionSlot, text, length);
    }
  });
}
