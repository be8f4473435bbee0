// CScanner: the small device operations outside the scan data path (lamp,
// power save, accessories and feeder, speed mode, ultrasonic areas and
// multifeed data, strip, scan-length tuning, LED).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cmddriver/bits.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/records.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;

// Lamp status value that marks a warming lamp. When the device answers with it, Get_Light_Status
// records the time; any other answer clears the held time.
constexpr BYTE kLampWarming = 2;

}  // namespace

// During a job or on a duplex rear page this reports 1 without device I/O. Otherwise a held
// warming report is repeated from the cached time: with a warm-up of 30 s and a warming read at
// t=100, a call at t=120 returns 2 with no I/O, while a call at t=131 asks the device.
BOOL CScanner::Get_Light_Status(BYTE* status) {
  DebugPrint(5, "CScanner::Get_Light_Status, pStatus=0x%p", static_cast<void*>(status));
  if (InJobState()) {
    DebugPrint(4, "Get_Light_Status --- bInDriverJobState=%d, bInAPJobState=%d, return TRUE", bInDriverJobState.load(),
               bInAPJobState);
    *status = 1;
    return TRUE;
  }
  if (IsDuplexRearPage()) {
    DebugPrint(4, "Get_Light_Status --- duplex, return TRUE");
    *status = 1;
    return TRUE;
  }
  *status = 0;
  const int64_t now = cmddriver::driver_clock().seconds_since_1970();
  DebugPrint(6, "GetLightTime=%ld, Current=%ld", static_cast<long>(m_LastLampOnTime), static_cast<long>(now));
  // A warming report is repeated until the warm-up time has passed. A clock
  // set back (negative difference) ends the hold: the device is asked.
  const int64_t elapsed = now - m_LastLampOnTime;
  // A stored time of 0 means no warming report is held, so the device is always asked.
  if (m_LastLampOnTime != 0 && elapsed >= 0 && elapsed < static_cast<int64_t>(gLampWarmUpSeconds)) {
    *status = kLampWarming;
    DebugPrint(5, "CScanner::Get_Light_Status out, status=%d", *status);
    return TRUE;
  }
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Get_Light_Status");
    if (!access) return FALSE;
    result = m_pIoObject->SetReadCmd(kDataTypeLamp, status, 1, 0, kDefaultReadDtq, 0, 0, 1);
  }
  // Each warming answer restarts the hold from now, and any other answer clears it. A failed read
  // leaves the stored time unchanged.
  if (result) m_LastLampOnTime = *status == kLampWarming ? now : 0;
  DebugPrint(5, "CScanner::Get_Light_Status out, status=%d", *status);
  return result;
}

// Sends the one-byte on value as lamp data under the access scope. It does not touch the cached
// warm-up time that Get_Light_Status keeps.
BOOL CScanner::Lamp_On(BYTE on) {
  DebugPrint(5, "CScanner::Lamp_On(%d)", on);
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Lamp_On");
    if (!access) return FALSE;
    result = m_pIoObject->SetSendCmd(kDataTypeLamp, &on, 1, 0, 0, 0, 0, 1);
  }
  DebugPrint(5, "CScanner::Lamp_On out=%d", result);
  return result;
}

BOOL CScanner::Set_Power_Save_Time(WORD minutes) {
  DebugPrint(5, "CScanner::Set_Power_Save_Time(%d)", minutes);
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Set_Power_Save_Time");
    if (!access) return FALSE;
    BYTE data[2];
    // Minutes go out as a 2-byte big-endian value, e.g. 300 becomes 0x01 0x2C.
    cmddriver::store_be(data, minutes, sizeof(data));
    result = m_pIoObject->SetSendCmd(kDataTypePowerSave, data, sizeof(data), 0, 0, 0, 0, 1);
  }
  DebugPrint(5, "CScanner::Set_Power_Save_Time out=%d", result);
  return result;
}

BOOL CScanner::Detect_Other_Accessories(BYTE* buffer, WORD size) {
  DebugPrint(5, "CScanner::Detect_Other_Accessories");
  // The whole caller buffer is cleared first. A device without AbilityEx4 bit 7 therefore gets an
  // all-zero buffer and TRUE, with no I/O.
  std::memset(buffer, 0, size);
  BOOL result = TRUE;
  if (bit(m_Inquiry.AbilityEx4, 7)) {
    BYTE block[8] = {};
    {
      const AccessScope access(*this, "Detect_Other_Accessories");
      if (!access) return FALSE;
      // The request never asks for more than the caller's size, nor more than the 8 bytes the
      // local block holds.
      const DWORD length = std::min<DWORD>(size, sizeof(block));
      result = m_pIoObject->SetReadCmd(kDataTypeAccessories, block, length, 0, kDefaultReadDtq, 0, 0, 1);
    }
    // Bit 0 of the first two status bytes, as far as the caller's buffer reaches.
    for (size_t k = 0; result && k < 2 && k < size; ++k) buffer[k] |= block[k] & 0x01;
  }
  DebugPrint(5, "CScanner::Detect_Other_Accessories out=%d", result);
  return result;
}

BOOL CScanner::Get_ADF_Status(BYTE* pStatus) {
  DebugPrint(5, "CScanner::Get_ADF_Status");
  if (InJobState()) {
    DebugPrint(4, "Get_ADF_Status --- bInDriverJobState=%d, bInAPJobState=%d, return TRUE", bInDriverJobState.load(),
               bInAPJobState);
    *pStatus = 1;
    return TRUE;
  }
  // Here the duplex shortcut also needs an application job, unlike the light, strip and tuning
  // calls.
  if (bInAPJobState && IsDuplexRearPage()) {
    DebugPrint(4, "Get_ADF_Status --- duplex, return TRUE");
    *pStatus = 1;
    return TRUE;
  }
  *pStatus = 0;
  BOOL result = TRUE;
  // Devices with no feeder bits in ScannerType keep status 0 and return TRUE without I/O.
  if ((m_Inquiry.ScannerType & kScannerTypeFeederBits) != 0) {
    const AccessScope access(*this, "Get_ADF_Status");
    if (!access) return FALSE;
    // block[0] starts at 1. Without the accessory ability, the feeder is then taken as present and
    // the media check still runs.
    BYTE block[8] = {1};
    if (bit(m_Inquiry.AbilityEx4, 7)) {
      if (!m_pIoObject->SetReadCmd(kDataTypeAccessories, block, sizeof(block), 0, kDefaultReadDtq, 0, 0, 1)) {
        DebugPrint(5, "Get_ADF_Status.Read accessories error = %d", gErrorCode.load());
        result = FALSE;
      }
      // A missing feeder is an error only when the quirks do not mark it optional. kErrNoFeeder
      // then overwrites whatever code the read left.
      if ((block[0] & 0x01) == 0 && !m_Quirks.bADFIsOptional) {
        gErrorCode = kErrNoFeeder;
        result = FALSE;
      }
    }
    if ((block[0] & 0x01) != 0) {
      // One media byte is read, or two when the quirk asks for it, but only the first is reported.
      const BYTE length = m_Quirks.bMediaCheckRead2Bytes ? 2 : 1;
      BYTE media[2] = {};
      result = m_pIoObject->MediaCheck(media, 0, length);
      *pStatus = media[0];
    }
  }
  DebugPrint(5, "CScanner::Get_ADF_Status, pStatus=%d, out=%d", *pStatus, result);
  return result;
}

BOOL CScanner::Set_Speed_Mode(BYTE Mode) {
  // Only records bYCC, which is set just for mode 0 on a device with AbilityEx7 bit 6. There is no
  // device I/O and the call always returns TRUE.
  bYCC = Mode == 0 && bit(m_Inquiry.AbilityEx7, 6);
  DebugPrint(5, "CScanner::Set_Speed_Mode, bYCC = %d", bYCC);
  return TRUE;
}

// Keeps each sensor's area in its own kConcernAreaSize slot of m_ConcernAreas, with nothing sent
// to the device. An index at or past the reported sensor count, or past the allocated slots, is
// logged and ignored with TRUE.
BOOL CScanner::Send_UltraSonic_Concern_Area(void* area) {
  ConcernAreaHeader head{};
  std::memcpy(&head, area, sizeof(head));
  if (head.SensorIndex >= m_Inquiry.UltrasonicSensorCount ||
      m_ConcernAreas.size() < kConcernAreaSize * (head.SensorIndex + 1u)) {
    DebugPrint(1, "**** INVALID ultrasonic sensor index (%d) !!! *****, just return", head.SensorIndex);
    return TRUE;
  }
  // The index, the item count and the first position when the record has one.
  BYTE* kept = m_ConcernAreas.data() + kConcernAreaSize * head.SensorIndex;
  // The copy is the header plus 4 bytes per item, capped at the slot size. For example, 3 items
  // copy sizeof(head)+12 bytes, and the slot's tail stays zero from the memset.
  const size_t length = std::min<size_t>(kConcernAreaSize, sizeof(head) + 4u * head.ItemCount);
  std::memset(kept, 0, kConcernAreaSize);
  std::memcpy(kept, area, length);
  return TRUE;
}

// A nonzero Mode sends the caller's Size bytes, and zero reads them back. Access is held for the
// whole call, and devices without AbilityEx9 bit 7 succeed with no I/O.
BOOL CScanner::Manage_Intelligent_MultiFeed_Data(BYTE Mode, DWORD Size, BYTE* data) {
  if (!bit(m_Inquiry.AbilityEx9, 7)) return TRUE;
  const AccessScope access(*this, "Manage_Intelligent_MultiFeed_Data");
  if (!access) return FALSE;
  return Mode != 0 ? m_pIoObject->SetSendCmd(kDataTypeMultifeedData, data, Size, 0, kDefaultReadDtq, 0, 0, 1)
                   : m_pIoObject->SetReadCmd(kDataTypeMultifeedData, data, Size, 0, kDefaultReadDtq, 0, 0, 1);
}

BOOL CScanner::Reset_Intelligent_MultiFeed_Data() {
  if (!bit(m_Inquiry.AbilityEx9, 7)) return TRUE;
  const AccessScope access(*this, "Reset_Intelligent_MultiFeed_Data");
  if (!access) return FALSE;
  BYTE zeros[8] = {};
  return m_pIoObject->SetSendCmd(kDataTypeMultifeedReset, zeros, sizeof(zeros), 0, kDefaultReadDtq, 0, 0, 1);
}

// Stores the color only when AbilityEx5 bit 1 is set, with no device I/O. It is skipped during a
// job or on a duplex rear page, and it always returns TRUE.
BOOL CScanner::Switch_Strip(WORD color) {
  DebugPrint(5, "CScanner::Switch_Strip, wStripColor=%d", color);
  if (InJobState()) {
    DebugPrint(4, "SwitchStrip --- InDriverJobState=%d, bInAPJobState=%d, return TRUE", bInDriverJobState.load(),
               bInAPJobState);
    return TRUE;
  }
  if (IsDuplexRearPage()) {
    DebugPrint(4, "Switch_Strip --- duplex, return TRUE");
    return TRUE;
  }
  if (bit(m_Inquiry.AbilityEx5, 1)) wStripColor = color;
  DebugPrint(5, "CScanner::Switch_Strip out=%d", TRUE);
  return TRUE;
}

BOOL CScanner::Tune_Scan_Length(WORD Direction, WORD line, BYTE portion) {
  DebugPrint(5, "CScanner::Tune_Scan_Length, wDirection=%d, wLines=%d, Portion=%d", Direction, line, portion);
  // A zero line count, a job, a duplex rear page, a missing m_pAPparam, or a flatbed or
  // transparency scan all leave the tuning untouched and return TRUE.
  if (line == 0) return TRUE;
  if (InJobState()) {
    DebugPrint(4, "TuneScanLen --- bInDriverJobState=%d, bInAPJobState=%d, return TRUE", bInDriverJobState.load(),
               bInAPJobState);
    return TRUE;
  }
  if (IsDuplexRearPage()) {
    DebugPrint(4, "TuneScanLen --- duplex, return TRUE");
    return TRUE;
  }
  if (m_pAPparam == nullptr || m_pAPparam->ScanMethod == kScanMethodFlatbed ||
      m_pAPparam->ScanMethod == kScanMethodTransparency) {
    return TRUE;
  }
  // Portion → (needed ability bit, entry, value slot).
  struct Target {
    bool allowed;
    size_t entry;
    size_t slot;
  };
  const bool ex5 = bit(m_Inquiry.AbilityEx5, 2);
  const bool ex7 = bit(m_Inquiry.AbilityEx7, 4);
  // Portions 0 and 1 need AbilityEx5 bit 2 and set the first value of entries 1 and 0. Portions 2
  // and 3 need AbilityEx7 bit 4 and set the second value of entries 0 and 1. For example, portion
  // 2 with 150 lines sets m_Tuning[0].Dtq to Direction and Value bytes 2..3 to 0x00 0x96.
  const Target targets[] = {{ex5, 1, 0}, {ex5, 0, 0}, {ex7, 0, 1}, {ex7, 1, 1}};
  // Portions past 3, or those whose ability bit is clear, are ignored, and the call still returns
  // TRUE.
  if (portion < std::size(targets) && targets[portion].allowed) {
    ScanLengthTuning& entry = m_Tuning[targets[portion].entry];
    entry.Dtq = Direction;
    cmddriver::store_be(entry.Value + 2 * targets[portion].slot, line, 2);
  }
  DebugPrint(5, "CScanner::Tune_Scan_Length out=%d", TRUE);
  return TRUE;
}

BOOL CScanner::Get_LED_Number(BYTE* pLEDNumber) {
  DebugPrint(5, "CScanner::Get_LED_Number");
  BYTE block[16] = {};
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Get_LED_Number");
    if (!access) return FALSE;
    result = m_pIoObject->SetReadCmd(kDataTypeLedNumber, block, sizeof(block), 0, 0, 0, 0, 1);
  }
  // The LED count is byte 6 of the 16-byte reply. On failure the caller's value is left unchanged.
  if (result) *pLEDNumber = block[6];
  DebugPrint(5, "CScanner::Get_LED_Number out=%d, *pbyLEDnumber=%d", result, *pLEDNumber);
  return result;
}

BOOL CScanner::Set_LED_Number(BYTE number) {
  DebugPrint(5, "CScanner::Set_LED_Number(%d)", number);
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Set_LED_Number");
    if (!access) return FALSE;
    // The number goes in the first byte, and the other seven bytes are zero.
    BYTE block[8] = {number};
    result = m_pIoObject->SetSendCmd(kDataTypeLedNumberSend, block, sizeof(block), 0, 0, 0, 0, 1);
  }
  DebugPrint(5, "CScanner::Set_LED_Number out=%d", result);
  return result;
}
