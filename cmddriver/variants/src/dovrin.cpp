// CDovrin: the object, its start-up (the device's description), the ability
// overlay, the operations the family answers without a command and the
// slots it does not serve yet.
#include "cmddriver/variants/dovrin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/dovrin_device_info.h"
#include "cmddriver/variants/dovrin_protocol.h"
#include "cmddriver/variants/tag_records.h"

namespace {

// DeviceCapability byte 0: the device fills a missing background in black.
constexpr BYTE kCapabilityBlackBackground = 0x08;

// The ability record's halftones: four patterns and one error diffusion.
constexpr BYTE kHalftoneNum = 4;
constexpr BYTE kErrorDiffusionNum = 1;

// The text of a DeviceInformation record into a field of the ability
// record: the field cleared, then at most its size copied.
template <size_t N>
void overlay_text(char (&field)[N], const DovrinBlock& stream, DWORD tag) {
  const BYTE* record = FindTagRecord(stream.data.get(), stream.length, tag);
  if (record == nullptr) return;
  std::memset(field, 0, N);
  std::memcpy(field, TagValue(record), std::min<size_t>(N, ReadTagHeader(record).dwDataSize));
}

}  // namespace

// These values are set when the object is built, before Initialize_Driver reads anything from the
// device, and are not taken from the device's answers.
CDovrin::CDovrin() {
  gMinResolution = 75;
  gLampWarmUpSeconds = 1;
}

// The returned reader captures the I/O object pointer as it is at this call, so it must not
// outlive that object. Each read sends the function and parameter on the raw LUN, with the length
// narrowed to 32 bits.
CUSB_Dovrin::Read CDovrin::RawRead() {
  CIoObject* io = m_pIoObject;
  return [io](WORD function, WORD parameter, void* buffer, uint64_t length) {
    return io->SetReadCmd(function, buffer, static_cast<DWORD>(length), 0, parameter, 0, kDovrinRawLun, 0);
  };
}

// Reads DeviceInformation and then DeviceCapability, each sized and fetched by ReadSizedBlock. On
// failure, *failed names the step where ReadSizedBlock stopped, FALSE is returned, and a block
// already read stays in place.
BOOL CDovrin::ReadDeviceDescription(const char** failed) {
  const CUSB_Dovrin::Read read = RawRead();
  DovrinReadStep step = DovrinReadStep::size;
  if (!CUSB_Dovrin::ReadSizedBlock(read, dovrin::kFnDeviceInformation, m_DeviceInformation, step)) {
    // The step that ReadSizedBlock reached picks the text, so this table must follow the order of
    // DovrinReadStep's values.
    static constexpr const char* kTexts[] = {"Read DeviceInformation size", "Read DeviceInformation size",
                                             "Cannot allocate pDeviceInformationStream", "Read DeviceInformation"};
    *failed = kTexts[static_cast<int>(step)];
    return FALSE;
  }
  // An empty DeviceInformation is refused because every later CheckDeviceInfo lookup and ability
  // overlay would find no record.
  if (m_DeviceInformation.length == 0) {
    gErrorCode = kErrNotSupported;
    *failed = "### qwDeviceInformation = 0! ###";
    return FALSE;
  }
  DebugPrint(6, "DeviceInformation from FW:");
  DumpTagStream(m_DeviceInformation.data.get(), m_DeviceInformation.length, TagStream::device_information);

  if (!CUSB_Dovrin::ReadSizedBlock(read, dovrin::kFnDeviceCapability, m_DeviceCapability, step)) {
    static constexpr const char* kTexts[] = {"Read DeviceCapability size", "Read DeviceCapability size",
                                             "Cannot allocate pDeviceCapability", "Read DeviceCapability"};
    *failed = kTexts[static_cast<int>(step)];
    return FALSE;
  }
  // An empty DeviceCapability is accepted, and HasCapability then answers false for every mask.
  if (m_DeviceCapability.length != 0) {
    std::string line = "DeviceCapability: ";
    for (uint64_t i = 0; i < m_DeviceCapability.length; ++i) {
      char byte[4];
      // Each byte takes two hex digits and a space, plus the terminator, which is why the buffer
      // holds four.
      std::snprintf(byte, sizeof byte, "%02x ", m_DeviceCapability.data[i]);
      line += byte;
    }
    DebugPrint(6, "%s", line.c_str());
  }
  // This only ever sets the quirk, so a device without the bit keeps whatever value the quirk
  // already held.
  if (HasCapability(kCapabilityBlackBackground)) m_Quirks.bDeviceUseBlackBackground = 1;
  return TRUE;
}

BOOL CDovrin::Initialize_Driver() {
  DebugPrint(5, "CDovrin::Initialize_Driver()");
  // The base start-up runs first and outside the access scope, and its failure skips reading the
  // description.
  if (!CScanner::Initialize_Driver()) return FALSE;
  BOOL result = FALSE;
  {
    // Access is held only for the two reads and is released before the result is logged.
    const AccessScope access(*this, "CDovrin::Initialize_Driver");
    if (!access) return FALSE;
    // The blocks are cleared first so that a failed start-up keeps no block from an earlier one.
    m_DeviceInformation = {};
    m_DeviceCapability = {};
    const char* failed = nullptr;
    result = ReadDeviceDescription(&failed);
    if (!result) DebugPrint(1, "CDovrin::InitializeDriver %s error=%d", failed, gErrorCode.load());
  }
  DebugPrint(5, "CDovrin::Initialize_Driver() = %d", result);
  return result;
}

// Only byte 0 of DeviceCapability is consulted, and an empty block answers false for every mask.
bool CDovrin::HasCapability(BYTE mask) const {
  return m_DeviceCapability.length != 0 && (m_DeviceCapability.data[0] & mask) != 0;
}

int CDovrin::CheckDeviceInfoValue(DWORD tag, uint64_t value, uint64_t* lower, uint64_t* upper) const {
  return dovrin::CheckDeviceInfo(m_DeviceInformation.data.get(), m_DeviceInformation.length, tag, value, lower, upper);
}

// The base record is filled first. Only when that succeeds are the vendor, model and firmware
// texts replaced from DeviceInformation and the halftones set to patterns 1 to 4. The result is
// also copied to m_pAbilityEx when one is held.
BOOL CDovrin::Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) {
  const BOOL result = CScanner::Get_Scanner_AbilityEx(ability, index);
  if (!result) return result;
  overlay_text(ability->VendorName, m_DeviceInformation, dovrin::kTagVendorName);
  overlay_text(ability->ModelName, m_DeviceInformation, dovrin::kTagProductName);
  overlay_text(ability->FirmwareVersion, m_DeviceInformation, dovrin::kTagFirmwareVersion);
  ability->HalftoneNum = kHalftoneNum;
  ability->ErrorDiffusionNum = kErrorDiffusionNum;
  for (BYTE i = 0; i < kHalftoneNum; ++i) ability->HalftoneIndex[i] = static_cast<BYTE>(i + 1);
  if (m_pAbilityEx != nullptr) *m_pAbilityEx = *ability;
  return result;
}

// The request is answered with success, and nothing is sent to the device.
BOOL CDovrin::Set_Power_Save_Time(WORD) { return TRUE; }

// No accessory is reported: the caller's buffer is zeroed over the full size given.
BOOL CDovrin::Detect_Other_Accessories(BYTE* buffer, WORD size) {
  std::memset(buffer, 0, size);
  return TRUE;
}

// Calibration is answered with success, and nothing is sent to the device.
BOOL CDovrin::Do_Calibration(BYTE, BYTE, BYTE) { return TRUE; }

// Returns the largest multiple of two lines that fits in 1 MiB. For 3000 bytes a line, pair is
// 6000 and 1048576 / 6000 is 174, giving 1044000. A zero line, or a pair longer than 1 MiB, gives
// 0.
DWORD CDovrin::GetReadBlockSize(DWORD bytesPerLine) {
  constexpr DWORD kMaxTransfer = 1u << 20;
  if (bytesPerLine == 0) return 0;
  const DWORD pair = 2 * bytesPerLine;
  return pair * (kMaxTransfer / pair);
}
