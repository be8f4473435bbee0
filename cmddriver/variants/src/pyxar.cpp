// CPyxar: the corrections of the family's reports and of its scan
// parameters, its gamma tables and read block.
#include "cmddriver/variants/pyxar.h"

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"

namespace {

constexpr DWORD kMinResolution = 50;
constexpr DWORD kLampStatusHoldSeconds = 1;

constexpr BYTE kNvmPresent = 0x01;       // AbilityEx3 bit 0
constexpr BYTE kAccessoryStatus = 0x80;  // AbilityEx4 bit 7: the units report no accessory status
constexpr WORD kMaxWidth = 2550;         // flatbed and feeder width, 1/300 inch
constexpr BYTE kGammaBlue = 3;

// These are the bits Get_Scanner_AbilityEx clears from or sets in the base class's function and
// capability words, clearing first and then setting.
constexpr DWORD kFunctionDropped = 0x8000;
constexpr DWORD kFunctionAdded = 0x4000000;
constexpr DWORD kCapability2Dropped = 0x18;
constexpr DWORD kFunction2Dropped = 0x8400;
constexpr DWORD kFunction2Added = 0xB8;

// The entry and exit lines of an operation.
class Trace {
 public:
  // Logs the entry at level 5. out logs the result and hands it back, so every return passes
  // through trace.out and gets its exit line.
  explicit Trace(const char* name) : name_(name) { DebugPrint(5, "CPyxar::%s", name_); }
  BOOL out(BOOL result) const {
    DebugPrint(5, "CPyxar::%s out = %d", name_, result);
    return result;
  }

 private:
  const char* name_;
};

}  // namespace

CPyxar::CPyxar() {
  gMinResolution = kMinResolution;
  gLampWarmUpSeconds = kLampStatusHoldSeconds;
}

CPyxar::~CPyxar() = default;

BOOL CPyxar::Initialize_Driver() {
  const Trace trace("Initialize_Driver");
  const BOOL result = CScanner::Initialize_Driver();
  // The two flags change after the base initialisation whatever its result, and that result is
  // still the one returned.
  m_Inquiry.AbilityEx3 |= kNvmPresent;
  m_Inquiry.AbilityEx4 &= static_cast<BYTE>(~kAccessoryStatus);
  return trace.out(result);
}

BOOL CPyxar::Get_Scanner_Ability(ScannerAbility* ability, BYTE index) {
  const Trace trace("Get_Scanner_Ability");
  if (!CScanner::Get_Scanner_Ability(ability, index)) return trace.out(FALSE);
  ability->FlatbedMaxWidth = kMaxWidth;
  ability->ADFMaxWidth = kMaxWidth;
  // The strings the base class filled get a terminator in their last byte, so they read as C
  // strings even when every byte holds text.
  ability->Model[sizeof(ability->Model) - 1] = '\0';
  ability->FWversion[sizeof(ability->FWversion) - 1] = '\0';
  return trace.out(TRUE);
}

BOOL CPyxar::Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index) {
  const Trace trace("Get_Scanner_AbilityEx");
  if (!CScanner::Get_Scanner_AbilityEx(ability, index)) return trace.out(FALSE);
  ability->DriverFunctionSupport = (ability->DriverFunctionSupport & ~kFunctionDropped) | kFunctionAdded;
  ability->ScannerCapability2 &= ~kCapability2Dropped;
  ability->DriverFunctionSupport2 = (ability->DriverFunctionSupport2 & ~kFunction2Dropped) | kFunction2Added;
  ability->ModelName[sizeof(ability->ModelName) - 1] = '\0';
  return trace.out(TRUE);
}

BOOL CPyxar::Set_Scan_Parameter(ScanParam* param) {
  const Trace trace("Set_Scan_Parameter");
  // The caller's parameters stay as given; only the copy loses its colour filter. Clearing
  // m_ColorMatrixSent makes the next Get_ControlPanel_Parm in grey or colour mode send an identity
  // colour matrix first.
  ScanParam copy = *param;
  m_ColorMatrixSent = 0;
  if (m_ColorFilterOverride != 0) copy.ColorFilter = 0;
  return trace.out(CScanner::Set_Scan_Parameter(&copy));
}

BOOL CPyxar::Set_Gamma_Table(BYTE* table, BYTE Color, WORD Size) {
  const Trace trace("Set_Gamma_Table");
  BOOL result = CScanner::Set_Gamma_Table(table, Color, Size);
  // The units take the table of every other channel for blue as well.
  if (Color != kGammaBlue) result = CScanner::Set_Gamma_Table(table, kGammaBlue, Size);
  // The result is the last call's. With blue as the colour only one table is sent; otherwise the
  // blue copy's outcome decides.
  return trace.out(result);
}

// One read block is kReadBlockLines whole lines of the given length.
DWORD CPyxar::GetReadBlockSize(DWORD bytesPerLine) { return bytesPerLine * kReadBlockLines; }
