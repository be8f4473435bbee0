// Forwarding exports: entry line, one operation of the scanner object, exit
// line. Without a scanner object the result is 0 and no error code is set.
//
// Each export is one row of MK900_FORWARD(name, (parameters), entry, call,
// exit): `entry` runs first (its lines, and what the export prepares in the
// caller's record), `call` is the operation on the scanner object `s`, run
// under the boundary guard, and `exit` runs last with the result `r` (its
// lines, read from the caller's locations also without a scanner object).
// An empty `entry` or `exit` writes nothing.
#include <cstdint>
#include <cstring>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_entry.h"
#include "cmddriver/export_guard.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/record_fields.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::buffer_given;
using cmddriver::low32;
using cmddriver::record_given;

// A value the caller's location holds, for a line; 0 without a location.
template <class T>
T shown(const T* location) {
  // Copies the whole value or record, or value-initializes one for a null location, so exit lines
  // can read caller outputs without null checks of their own: with a null ReadScanExParam*,
  // shown(param).dwEffective logs 0.
  return location != nullptr ? *location : T{};
}

// The frame of every forwarding export.
template <class Entry, class Call, class Exit>
BOOL forward(const char* name, Entry&& entry, Call&& call, Exit&& exit) {
  // Entry lines and record preparation come before the guard and before the scanner object is
  // checked, so they are written, and output counts are zeroed, even when the export then returns
  // 0.
  entry();
  // The scanner object is looked up inside the guard on each call; when it is null the operation
  // is skipped and r is 0. Within `call`, the record and buffer checks are && operands, so a
  // missing location stops the chain before the scanner method runs.
  const BOOL r = cmddriver::guarded(
      name, [&]() -> BOOL { return cmddriver::g_pScanner != nullptr ? call(*cmddriver::g_pScanner) : 0; });
  // Exit runs after the guard with whatever r it produced, so its lines appear for a 0 result too
  // and must cope with missing locations, which is why they read through shown.
  exit(r);
  // The export's value is r exactly as the guard produced it; exit only logs and cannot change it.
  return r;
}

// Each row expands to an exported function whose parameter list is `params`, named in the guard by
// the stringized `name`. A `call` written as an && chain yields bool, so such an export returns
// exactly 0 or 1 whatever nonzero value the scanner method gives. An argument with a comma outside
// parentheses would split into extra macro arguments. r is marked maybe_unused for the rows whose
// exit is empty.
#define MK900_FORWARD(name, params, entry, call, exit)                                                             \
  BOOL name params {                                                                                               \
    return forward(                                                                                                \
        #name, [&] { entry; }, [&](CScanner& s) -> BOOL { return call; }, [&]([[maybe_unused]] BOOL r) { exit; }); \
  }

// Writes the entry line at level 1 and, with a record, a banner and one level 2 line per entry of
// kScanParamFields, in that table's order, each value taken through the entry's read function; a
// null record gives the entry line only.
void enter_set_scan_parameter(const ScanParam* param) {
  DebugPrint(1, "==> SetScanParameter()");
  if (param == nullptr) return;
  DebugPrint(2, "===========AP.ScanParameter===========");
  // One line per table entry; a field added to kScanParamFields shows up in this dump without any
  // change to this loop.
  for (const auto& field : cmddriver::kScanParamFields) {
    // This dump gives one name two more blanks before its value.
    const bool wide = std::strcmp(field.name, "UltraSonicIntension") == 0;
    // The name is left-aligned in 15 columns; a longer name such as UltraSonicIntension, 19
    // characters, is printed whole with no padding, so the two added blanks are its only gap
    // before the equals sign.
    DebugPrint(2, "AP.ScanParam.%-15s%s=%d", field.name, wide ? "  " : "", field.read(*param));
  }
}

void leave_set_scan_parameter(const ScanParam* param, BOOL r) {
  // byTotalPages is the only field read back after the call; it is logged whatever r is, including
  // 0 without a scanner object.
  if (param != nullptr) DebugPrint(2, "AP.ScanParam.out byTotalPages   =%d", param->byTotalPages);
  DebugPrint(1, "<== SetScanParameter()=%d", r);
}

// The first 256 bytes of a gamma table, 16 values a line; a shorter table
// is dumped as far as it goes.
void enter_set_gamma_table(const BYTE* table, BYTE Color, WORD Size) {
  // Color and Size are logged before the table check, so a null table still gives this line.
  DebugPrint(1, "==> SetGammaTable(), Color=%d, Size=%d", Color, Size);
  if (table == nullptr) return;
  // At most 256 entries are dumped whatever Size says; Size 0 writes no value lines at all.
  const size_t count = Size < 256 ? Size : 256;
  for (size_t line = 0; line * 16 < count; ++line) {
    const BYTE* v = table + line * 16;
    // Only the final line can hold fewer than 16 values, so the short branch ends the loop once it
    // has printed them.
    if (count - line * 16 < 16) {
      // 72 bytes: three leading blanks plus at most 15 values of four characters each (a BYTE
      // needs at most three digits) come to 63 characters and the terminator. The leading blanks
      // and each value's own blank reproduce the four-blank indent of full lines.
      char text[16 * 4 + 8] = "   ";
      for (size_t i = 0; i < count - line * 16; ++i) {
        // Each value is appended at the current end of the text, with the room left as the bound,
        // so the line builds without a separate write index.
        std::snprintf(text + std::strlen(text), sizeof(text) - std::strlen(text), " %3d", v[i]);
      }
      DebugPrint(2, "%s", text);
      break;
    }
    // A full line reads its 16 values straight from the table, relying on all 16 lying within
    // count, which the branch above guarantees.
    DebugPrint(2, "    %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d", v[0], v[1], v[2], v[3], v[4],
               v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
  }
}

// The read records' output counts start at zero.
void enter_read_scan_ex(ReadScanExParam* param) {
  // The record is copied before it is changed, so the entry line shows the caller's request and
  // buffer, or zeros for a null record; the pointer goes through low32 for the %08X field.
  const ReadScanExParam given = shown(param);
  DebugPrint(1, "==> ReadScanEx() req = %d, buf = %08X", given.dwRequest, low32(given.pBuffer));
  if (param == nullptr) return;
  // The counts are cleared before the scanner check, so when the buffer check fails or no scanner
  // object exists the exit line shows 0 rather than what the caller left there.
  param->dwLine = 0;
  param->dwEffective = 0;
}

void enter_read_scan_ex2(ReadScanEx2Param* param) {
  const ReadScanEx2Param given = shown(param);
  // Logs dwRequest and dwFlag from the copy taken before the outputs are cleared; a null record
  // logs zeros.
  DebugPrint(1, "==> ReadScanEx2(), buf = %d, flag = 0x%08X", given.dwRequest, given.dwFlag);
  if (param == nullptr) return;
  // Only these two outputs are cleared; byStatus and dwJPEGResultLength, which the exit line also
  // shows, keep the caller's values here.
  param->dwReturned = 0;
  param->dwEffective = 0;
}

// A read record with the buffers the read fills: the front one, and the
// rear one where the job hands out both sides of a sheet per read. A
// missing one is refused before the read could start a page.
bool read_buffers_given(const CScanner& s, const ReadScanEx2Param* param) {
  // record_given comes first so param is never dereferenced when null; the front buffer is then
  // checked against dwRequest.
  if (!record_given(param) || !buffer_given(param->pBuffer, param->dwRequest)) return false;
  // The rear buffer is checked only when s.ReadsBothSides() is true, and against the same
  // dwRequest as the front one; otherwise pRearBuffer is not looked at.
  return !s.ReadsBothSides() || buffer_given(param->pRearBuffer, param->dwRequest);
}

void enter_send_concern_area(const void* area) {
  // The header is zero-initialized, so a null area logs index 0 and count 0, and it is copied
  // byte-wise rather than read through a cast, so the area needs no particular alignment.
  ConcernAreaHeader head{};
  if (area != nullptr) std::memcpy(&head, area, sizeof(head));
  DebugPrint(1, "==> SendUltraSonicConcernArea, index=%d, itemCount=%d", head.SensorIndex, head.ItemCount);
  if (area == nullptr) return;
  // Positions follow the header; a pair is logged only when both of its values are counted.
  const BYTE* positions = static_cast<const BYTE*>(area) + sizeof(head);
  // i counts values, not pairs. With ItemCount 5, pairs start at 0 and 2 and value 4 is not
  // logged; ItemCount 0 or 1 gives no Pos line.
  for (DWORD i = 0; i + 1 < head.ItemCount; i += 2) {
    DWORD pair[2];
    // Value i sits i * sizeof(DWORD) bytes past the header; the pair is copied out for the same
    // alignment reason as the header.
    std::memcpy(pair, positions + i * sizeof(DWORD), sizeof(pair));
    DebugPrint(2, "Pos: [%ul, %ul]", pair[0], pair[1]);
  }
}

// "DataSize" is the first DWORD of the multifeed data, when there is one:
// logged before a send (Mode 1) and after a read (Mode 0).
void log_multifeed_size(const BYTE* data, DWORD size) {
  // A null buffer, or one shorter than a DWORD, logs nothing; Size 3 gives no line.
  if (data == nullptr || size < sizeof(DWORD)) return;
  DWORD value;
  // The first sizeof(DWORD) bytes are copied into a local, so data needs no DWORD alignment.
  std::memcpy(&value, data, sizeof(value));
  DebugPrint(2, "DataSize=%d", value);
}

// The entry line is written for every Mode; only Mode 1 also logs the size field of the data
// before it is sent.
void enter_multifeed_data(BYTE Mode, DWORD Size, const BYTE* data) {
  DebugPrint(1, "==> ManageIntelligentMultiFeedData(), Mode=%d, Size=%d", Mode, Size);
  if (Mode == 1) log_multifeed_size(data, Size);
}

// Takes Mode, Size and data again because the frame hands exit only r; the row's lambda passes the
// export's own parameters.
void leave_multifeed_data(BYTE Mode, DWORD Size, const BYTE* data, BOOL r) {
  // Mode 0 logs the size field after the call, whatever r is, so without a scanner object it shows
  // what the caller's buffer already held.
  if (Mode == 0) log_multifeed_size(data, Size);
  DebugPrint(1, "<== ManageIntelligentMultiFeedData()=%d", r);
}

}  // namespace

// clang-format off
MK900_FORWARD(GetScannerAbility, (ScannerAbility* ability),
              DebugPrint(1, "==> GetLogicalScannerAbility(), index = %d", 0),
              record_given(ability) && s.Get_Scanner_Ability(ability, 0),
              DebugPrint(1, "<== GetLogicalScannerAbility() = %d", r))

MK900_FORWARD(GetScannerAbilityEx, (ScannerAbilityEx* ability),
              DebugPrint(1, "==> GetLogicalScannerAbilityEx, index = %d", 0),
              record_given(ability) && s.Get_Scanner_AbilityEx(ability, 0),
              DebugPrint(1, "<== GetLogicalScannerAbilityEx() = %d", r))

MK900_FORWARD(GetLogicalScannerAbility, (ScannerAbility* ability, BYTE index),
              DebugPrint(1, "==> GetLogicalScannerAbility(), index = %d", index),
              record_given(ability) && s.Get_Scanner_Ability(ability, index),
              DebugPrint(1, "<== GetLogicalScannerAbility() = %d", r))

MK900_FORWARD(GetLogicalScannerAbilityEx, (ScannerAbilityEx* ability, BYTE index),
              DebugPrint(1, "==> GetLogicalScannerAbilityEx, index = %d", index),
              record_given(ability) && s.Get_Scanner_AbilityEx(ability, index),
              DebugPrint(1, "<== GetLogicalScannerAbilityEx() = %d", r))

MK900_FORWARD(GeneralOperation, (BYTE Op, WORD Tag, DWORD DataType, WORD wDataCount, void* pBuffer),
              DebugPrint(1, "==> GeneralOperation, Op=0x%04X, Tag=%d, DataType=0x%08x, wDataCount=%d, pBuffer=0x%08X", Op, Tag, DataType, wDataCount, low32(pBuffer)),
              buffer_given(pBuffer, wDataCount) && s.General_Operation(Op, Tag, DataType, wDataCount, pBuffer),
              DebugPrint(1, "<== GeneralOperation()=%d", r))

MK900_FORWARD(SetScanParameter, (ScanParam* param),
              enter_set_scan_parameter(param),
              record_given(param) && s.Set_Scan_Parameter(param),
              leave_set_scan_parameter(param, r))

MK900_FORWARD(SetGammaTable, (BYTE* table, BYTE Color, WORD Size),
              enter_set_gamma_table(table, Color, Size),
              buffer_given(table, Size) && s.Set_Gamma_Table(table, Color, Size),
              DebugPrint(1, "<== SetGammaTable()=%d", r))

MK900_FORWARD(SetGamma16BitTable, (WORD* table, BYTE Color, WORD Size),
              DebugPrint(1, "==> SetGamma16BitTable(), Color=%d, Size=%d", Color, Size),
              buffer_given(table, Size) && s.Set_Gamma_16Bit_Table(table, Color, Size),
              DebugPrint(1, "<== SetGamma16BitTable()=%d", r))

MK900_FORWARD(GetADFStatus, (BYTE* pStatus),
              DebugPrint(1, "==> GetADFStatus()"),
              record_given(pStatus) && s.Get_ADF_Status(pStatus),
              DebugPrint(1, "<== GetADFStatus()=%d, pStatus=%d", r, shown(pStatus)))

MK900_FORWARD(StartScanJob, (),
              DebugPrint(1, "==> StartScanJob()"),
              s.Start_Scan_Job(),
              DebugPrint(1, "<== StartScanJob()=%d", r))

MK900_FORWARD(EndScanJob, (),
              DebugPrint(1, "==> EndScanJob()"),
              s.End_Scan_Job(),
              DebugPrint(1, "<== EndScanJob()=%d", r))

MK900_FORWARD(StartScan, (),
              DebugPrint(1, "==> StartScan()"),
              s.StartScanForCaller(),
              DebugPrint(1, "<== StartScan()=%d", r))

// The ReadScanEx frame on a record of its own; the counts are not handed back.
BOOL ReadScan(void*, BYTE* pBuffer, DWORD req) {
  // The whole body runs under a guard named ReadScan; ReadScanEx inside it writes its own entry
  // and exit lines and runs its own guard, so one call logs the ReadScan line followed by the two
  // ReadScanEx lines. The first parameter is ignored.
  return cmddriver::guarded(__func__, [&] {
    // Value-initialized, so every field besides the buffer and request is zero when ReadScanEx
    // checks and clears the record.
    ReadScanExParam param{};
    param.pBuffer = pBuffer;
    param.dwRequest = req;
    DebugPrint(1, "==> ReadScan() req = %d, pBuffer=0x%08X", req, low32(pBuffer));
    // The result is ReadScanEx's: 0 without a scanner object or when the buffer check fails.
    return ReadScanEx(&param);
  });
}

// Checks run in order: record, buffer of dwRequest bytes, then the read. The exit line reads
// dwEffective and dwLine through shown, so a null record logs zeros, and the counts were cleared
// on entry, so a refused read also logs zeros.
MK900_FORWARD(ReadScanEx, (ReadScanExParam* param),
              enter_read_scan_ex(param),
              record_given(param) && buffer_given(param->pBuffer, param->dwRequest) && s.Read_Scan_Ex(param),
              DebugPrint(1, "<== ReadScanEx()=%d, eff=%d (%d line)", r, shown(param).dwEffective, shown(param).dwLine))

MK900_FORWARD(ReadScanEx2, (ReadScanEx2Param* param),
              enter_read_scan_ex2(param),
              read_buffers_given(s, param) && s.Read_Scan_Ex2(param),
              DebugPrint(1, "<== ReadScanEx2()=%d, eff = %d, status=0x%08X, ret size=%d, dwJPEGResultLength = %d", r, shown(param).dwEffective, shown(param).byStatus, shown(param).dwReturned, shown(param).dwJPEGResultLength))

MK900_FORWARD(DoCancel, (),
              ,
              s.Do_Cancel(),
              )

MK900_FORWARD(StopScan, (),
              DebugPrint(1, "==> StopScan()"),
              s.StopScanForCaller(),
              DebugPrint(1, "<== StopScan()=%d", r))

MK900_FORWARD(SetPowerSaveTime, (WORD minutes),
              DebugPrint(1, "==> SetPowerSaveTime(%d)", minutes),
              s.Set_Power_Save_Time(minutes),
              DebugPrint(1, "<== SetPowerSaveTime()=%d", r))

MK900_FORWARD(SetSpeedMode, (BYTE Mode),
              DebugPrint(1, "==> SetSpeedMode, Mode = %d", Mode),
              s.Set_Speed_Mode(Mode),
              DebugPrint(1, "<== SetSpeedMode=%d", r))

MK900_FORWARD(GetLightStatus, (BYTE* status),
              DebugPrint(1, "==> GetLightStatus()"),
              record_given(status) && s.Get_Light_Status(status),
              DebugPrint(1, "<== GetLightStatus() = %d, status=%d", r, shown(status)))

MK900_FORWARD(LampOn, (),
              DebugPrint(1, "==> LampOn()"),
              s.Lamp_On(1),
              DebugPrint(1, "<== LampOn()=%d", r))

MK900_FORWARD(LampOff, (),
              DebugPrint(1, "==> LampOff()"),
              s.Lamp_On(0),
              DebugPrint(1, "<== LampOff()=%d", r))

MK900_FORWARD(DetectOtherAccessories, (BYTE* buffer, WORD size),
              DebugPrint(1, "==> DetectOtherAccessories()"),
              buffer_given(buffer, size) && s.Detect_Other_Accessories(buffer, size),
              DebugPrint(1, "<== DetectOtherAccessories()=%d", r))

MK900_FORWARD(SwitchStrip, (WORD color),
              DebugPrint(1, "==> SwitchStrip(%d)", color),
              s.Switch_Strip(color),
              DebugPrint(1, "<== SwitchStrip()=%d", r))

MK900_FORWARD(TuneScanLength, (WORD Direction, WORD line, BYTE portion),
              DebugPrint(1, "==> TuneScanLength(), Direction=%d, line=%d, portion=%d", Direction, line, portion),
              s.Tune_Scan_Length(Direction, line, portion),
              DebugPrint(1, "<== TuneScanLength()=%d", r))

MK900_FORWARD(GetBackgroundRaster, (BYTE* buffer, DWORD dwLength),
              DebugPrint(1, "==> GetBackgroundRaster(), dwLength=%d", dwLength),
              s.Get_Background_Raster(buffer, dwLength),
              DebugPrint(1, "<== GetBackgroundRaster()=%d", r))

MK900_FORWARD(SendUltraSonicConcernArea, (void* area),
              enter_send_concern_area(area),
              record_given(area) && s.Send_UltraSonic_Concern_Area(area),
              DebugPrint(1, "<== SendUltraSonicConcernArea()=%d", r))

MK900_FORWARD(ManageIntelligentMultiFeedData, (BYTE Mode, DWORD Size, BYTE* data),
              enter_multifeed_data(Mode, Size, data),
              buffer_given(data, Size) && s.Manage_Intelligent_MultiFeed_Data(Mode, Size, data),
              leave_multifeed_data(Mode, Size, data, r))

MK900_FORWARD(ResetIntelligentMultiFeedData, (),
              DebugPrint(1, "==> ResetIntelligentMultiFeedData()"),
              s.Reset_Intelligent_MultiFeed_Data(),
              DebugPrint(1, "<== ResetIntelligentMultiFeedData()=%d", r))

MK900_FORWARD(Send2DConvolutionFilter, (BYTE Enable, void* pFilterArray),
              DebugPrint(1, "==> Send2DConvolutionFilter(), Enable=%d, pFilterArray=0x%08x", Enable, low32(pFilterArray)),
              s.Send_2D_Convolution_Filter(Enable, pFilterArray),
              DebugPrint(1, "<== Send2DConvolutionFilter()=%d", r))

MK900_FORWARD(ReadNVMData, (NvmData* data),
              DebugPrint(1, "==> ReadNVMData()"),
              record_given(data) && s.Read_NVM_Data(data),
              DebugPrint(1, "<== ReadNVMData()=%d", r))

MK900_FORWARD(WriteNVMData, (NvmData* data),
              DebugPrint(1, "==> WriteNVMData()"),
              record_given(data) && s.Write_NVM_Data(data, 0),
              DebugPrint(1, "<== WriteNVMData()=%d", r))

MK900_FORWARD(InitializeNVM, (void* init),
              DebugPrint(1, "==> InitializeNVM()"),
              record_given(init) && s.Initialize_NVM(init),
              DebugPrint(1, "<== InitializeNVM()=%d", r))

MK900_FORWARD(TestNVM, (),
              DebugPrint(1, "==> TestNVM()"),
              s.Test_NVM(),
              DebugPrint(1, "<== TestNVM()=%d", r))

MK900_FORWARD(SetNVRAMValue, (void* data, DWORD bufSize, WORD wTag),
              DebugPrint(1, "==> SetNVRAMValue(), wTag = 0x%04X, bufSize = %d", wTag, bufSize),
              buffer_given(data, bufSize) && s.Set_NVRAM_Value(data, bufSize, wTag),
              DebugPrint(1, "<== SetNVRAMValue()=%d", r))

MK900_FORWARD(ReadEndorserNVMData, (void* data),
              DebugPrint(1, "==> ReadEndorserNVMData()"),
              s.Read_Endorser_NVM_Data(data),
              DebugPrint(1, "<== ReadEndorserNVMData() =%d", r))

MK900_FORWARD(ReadPushButton, (ButtonStatus* status),
              ,
              record_given(status) && s.Read_Push_Button(status),
              )

MK900_FORWARD(InitialButton, (ButtonStatus* status),
              DebugPrint(1, "==> InitialButton"),
              record_given(status) && s.Initial_Button(status),
              DebugPrint(1, "<== InitialButton=%d, button num=%d", r, shown(status).Init.ButtonCount))

MK900_FORWARD(ReadLcdInformation, (PanelInfo* info),
              DebugPrint(1, "==> ReadLcdInformation"),
              record_given(info) && s.Read_Lcd_Information(info),
              DebugPrint(2, "<== ReadLcdInformation=%d", r))

MK900_FORWARD(ReadAppList, (DWORD* checksum),
              DebugPrint(1, "==> ReadAppList"),
              record_given(checksum) && s.Read_App_List(checksum),
              DebugPrint(2, "<== ReadAppList=%d, checksum=%d", r, shown(checksum)))

MK900_FORWARD(SendAppList, (DWORD checksum),
              DebugPrint(1, "==> SendAppList, checksum=%d", checksum),
              s.Send_App_List(checksum),
              DebugPrint(2, "<== SendAppList=%d", r))

MK900_FORWARD(SendApplistAndCheckSum, (WORD totalsizes, void* list),
              DebugPrint(1, "==> SendApplistAndCheckSum, totalsizes=%d", totalsizes),
              buffer_given(list, totalsizes) && s.Send_App_list_And_CheckSum(totalsizes, list),
              DebugPrint(2, "<== SendApplistAndCheckSum=%d", r))

MK900_FORWARD(SendApplistKey, (),
              DebugPrint(1, "==> SendApplistKey"),
              s.Send_App_list_Key(),
              DebugPrint(2, "<== SendApplistKey=%d", r))

MK900_FORWARD(ReadBackupInfo, (BackupInfo* info),
              DebugPrint(2, "==> ReadBackupInfo"),
              record_given(info) && s.Read_Backup_Info(info),
              DebugPrint(2, "<== ReadBackupInfo=%d", r))

MK900_FORWARD(ReadBackupData, (BYTE* pData, DWORD dwSize),
              DebugPrint(2, "==> ReadBackupData, pData = 0x%08x, dwSize=%d", low32(pData), dwSize),
              buffer_given(pData, dwSize) && s.Read_Backup_Data(pData, dwSize),
              DebugPrint(2, "<== ReadBackupData=%d", r))

MK900_FORWARD(SendBackupDataFinishedEvent, (DWORD dwData),
              DebugPrint(2, "==> SendBackupDataFinishedEvent, dwData=%d", dwData),
              s.Send_Backup_Data_FinishedEvent(dwData),
              DebugPrint(2, "<== SendBackupDataFinishedEvent=%d", r))

MK900_FORWARD(ReadLEDNumber, (BYTE* pLEDNumber),
              DebugPrint(2, "==> ReadLEDNumber"),
              record_given(pLEDNumber) && s.Get_LED_Number(pLEDNumber),
              DebugPrint(2, "<== ReadLEDNumber=%d, *pLEDNumber=%d", r, shown(pLEDNumber)))

MK900_FORWARD(SetLEDNumber, (BYTE number),
              DebugPrint(2, "==> SetLEDNumber(%d)", number),
              s.Set_LED_Number(number),
              DebugPrint(2, "<== SetLEDNumber=%d", r))

MK900_FORWARD(SetMemberOfStructure, (DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength, DWORD* dwDataTransferred),
              DebugPrint(2, "==> SetMemberOfStructure, enuStructureTag=%d, enuMemberTag=%d, dwDataLength=%d", enuStructureTag, enuMemberTag, dwDataLength),
              buffer_given(data, dwDataLength) && s.Set_Member_Of_Structure(enuStructureTag, enuMemberTag, data, dwDataLength, dwDataTransferred),
              DebugPrint(2, "<== SetMemberOfStructure=%d, dwDataTransferred=%d", r,
                         dwDataTransferred != nullptr ? *dwDataTransferred : 0))

MK900_FORWARD(SendEdgeData, (EdgeData* edge, BYTE ScanMethod),
              DebugPrint(2, "==> SendEdgeData, ScanMethod=%d", ScanMethod),
              record_given(edge) && s.Send_Edge_Data(edge, ScanMethod),
              DebugPrint(2, "<== SendEdgeData=%d", r))

MK900_FORWARD(ReadEdgeData, (EdgeData* edge, BYTE ScanMethod),
              DebugPrint(2, "==> ReadEdgeData, ScanMethod=%d", ScanMethod),
              record_given(edge) && s.Read_Edge_Data(edge, ScanMethod),
              DebugPrint(2, "<== ReadEdgeData=%d", r))

MK900_FORWARD(SendFinishCmd, (),
              DebugPrint(2, "==> SendFinishCmd"),
              s.Send_Finish_Cmd(),
              DebugPrint(2, "<== SendFinishCmd=%d", r))

MK900_FORWARD(ReadUltraSonicRawData, (void* pBuffer, DWORD dwBufferSize),
              DebugPrint(1, "==> ReadUltraSonicRawData, dwBufferSize=%d, pBuffer=0x%08X", dwBufferSize, low32(pBuffer)),
              buffer_given(pBuffer, dwBufferSize) && s.Read_UltraSonic_Raw_Data(pBuffer, dwBufferSize),
              DebugPrint(1, "<== ReadUltraSonicRawData()=%d", r))

MK900_FORWARD(GetRawDataInfo, (RawInfo* info),
              DebugPrint(1, "==> GetRawDataInfo()"),
              record_given(info) && s.Get_Raw_Data_Info(info),
              DebugPrint(1, "<== GetRawDataInfo()=%d", r))

MK900_FORWARD(SendControlRawData, (void* data, ULONGLONG value),
              DebugPrint(1, "==> SendControlRawData()"),
              s.Send_Control_Raw_Data(data, value),
              DebugPrint(1, "<== SendControlRawData()=%d", r))

MK900_FORWARD(SendRawDataControl, (RawDataControl* control),
              DebugPrint(1, "==> SendRawDataControl()"),
              record_given(control) && s.Send_Raw_Data_Control(control),
              DebugPrint(1, "<== SendRawDataControl()=%d", r))

MK900_FORWARD(ShadingCalibration, (BYTE status),
              DebugPrint(1, "==> ShadingCalibration()"),
              s.Shading_Calibration(status),
              DebugPrint(1, "<== ShadingCalibration()=%d", r))

MK900_FORWARD(ReadFlashRAMInfo, (FlashRAMInfo* info),
              DebugPrint(1, "==> ReadFlashRAMInfo()"),
              record_given(info) && s.Read_FlashRAM_Info(info),
              DebugPrint(1, "<== ReadFlashRAMInfo()=%d", r))

MK900_FORWARD(ReadFlashRAMData, (BYTE* data, DWORD dwSize, BYTE bFRType),
              DebugPrint(1, "==> ReadFlashRAMData(), dwSize=%d, bFRType=%d", dwSize, bFRType),
              buffer_given(data, dwSize) && s.Read_FlashRAM_Data(data, dwSize, bFRType),
              DebugPrint(1, "<== ReadFlashRAMData()=%d", r))

MK900_FORWARD(WriteFlashRAMData, (BYTE* data, DWORD dwSize, BYTE bFRType),
              DebugPrint(1, "==> WriteFlashRAMData(), dwSize=%d, bFRType=%d", dwSize, bFRType),
              buffer_given(data, dwSize) && s.Write_FlashRAM_Data(data, dwSize, bFRType),
              DebugPrint(1, "<== WriteFlashRAMData()=%d", r))

MK900_FORWARD(MFPReadFlashRAMInfo, (void* info),
              DebugPrint(1, "==> MFPReadFlashRAMInfo"),
              record_given(info) && s.MFP_Read_FlashRAMInfo(info),
              DebugPrint(1, "<== MFPReadFlashRAMInfo=%d", r))

MK900_FORWARD(MFPReadFlashRAMData, (DWORD dwAddress, void* pBuffer, DWORD dwSize),
              DebugPrint(1, "==> MFPReadFlashRAMData, dwSize=%d, dwAddress=%d, pBuffer=0x%08x", dwSize, dwAddress, low32(pBuffer)),
              buffer_given(pBuffer, dwSize) && s.MFP_Read_FlashRAMData(dwAddress, pBuffer, dwSize),
              DebugPrint(1, "<== MFPReadFlashRAMData=%d", r))

MK900_FORWARD(MFPWriteFlashRAMData, (DWORD dwAddress, void* pBuffer, DWORD dwSize),
              DebugPrint(1, "==> MFPWriteFlashRAMData, dwSize=%d, dwAddress=%d, pBuffer=0x%08x", dwSize, dwAddress, low32(pBuffer)),
              buffer_given(pBuffer, dwSize) && s.MFP_Write_FlashRAMData(dwAddress, pBuffer, dwSize),
              DebugPrint(1, "<== MFPWriteFlashRAMData = %d", r))

MK900_FORWARD(ReadRawData, (void* pBuffer, DWORD dwLength),
              DebugPrint(1, "==> ReadRawData(), dwLength=%d, pBuffer=0x%p", dwLength, pBuffer),
              buffer_given(pBuffer, dwLength) && s.Read_Raw_Data(pBuffer, dwLength),
              DebugPrint(1, "<== ReadRawData()=%d", r))

MK900_FORWARD(GetLCD_String, (char* String, BYTE* Length),
              DebugPrint(2, "==> GetLCD_String"),
              buffer_given(Length, 1) && buffer_given(String, *Length) && s.Get_LCD_String(String, Length),
              DebugPrint(2, "<== GetLCD_String=%d, Length=%d, String=%.*s", r, Length != nullptr ? *Length : 0,
                         r ? static_cast<int>(*Length) : 0, r ? String : ""))

MK900_FORWARD(SetLCD_String, (char* String, BYTE Length),
              DebugPrint(2, "==> SetLCD_String, Length=%d, String=%.*s", Length, String != nullptr ? static_cast<int>(Length) : 0,
                         String != nullptr ? String : ""),
              buffer_given(String, Length) && s.Set_LCD_String(String, Length),
              DebugPrint(2, "<== SetLCD_String=%d", r))

MK900_FORWARD(SetConvolution, (BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale),
              DebugPrint(2, "==> SetConvolution, a=%u, b=%u, c=%u, d=%u, e=%u, Scale=%u", a, b, c, d, e, Scale),
              s.Set_Convolution(a, b, c, d, e, Scale),
              DebugPrint(2, "<== SetConvolution=%d", r))

MK900_FORWARD(DetectFirmwareStatus, (void* status),
              DebugPrint(2, "==> DetectFirmwareStatus"),
              record_given(status) && s.Detect_Firmware_Status(status),
              DebugPrint(2, "<== DetectFirmwareStatus=%d", r))

MK900_FORWARD(DownLoadFirmware, (char* filename),
              DebugPrint(2, "==> DownLoadFirmware filename=%s", filename),
              s.Download_Firmware(filename),
              DebugPrint(2, "<== DownLoadFirmware=%d", r))

MK900_FORWARD(SetControlPanelParm, (BYTE Index, BYTE Value),
              DebugPrint(2, "==> SetControlPanelParm, Index=%d, Value=%d", Index, Value),
              s.Set_ControlPanel_Parm(Index, Value),
              DebugPrint(2, "<== SetControlPanelParm=%d", r))

MK900_FORWARD(GetControlPanelParm, (BYTE Index, BYTE* value),
              DebugPrint(2, "==> GetControlPanelParm, Index=%d", Index),
              record_given(value) && s.Get_ControlPanel_Parm(Index, value),
              DebugPrint(2, "<== GetControlPanelParm=%d, value=%d", r, shown(value)))

MK900_FORWARD(SendAsicRegister, (WORD Address, BYTE value),
              DebugPrint(2, "==> SendAsicRegister, Address=%d", Address),
              s.Send_Asic_Register(Address, value),
              DebugPrint(2, "<== SendAsicRegister=%d", r))

// Its own line, then the SendAsicRegister frame.
BOOL WriteAsicRegister(WORD Address, BYTE value) {
  // There is no exit line of its own: after this line SendAsicRegister writes its entry and exit
  // lines, and its result is returned unchanged.
  return cmddriver::guarded(__func__, [&] {
    DebugPrint(2, "==> WriteAsicRegister, Address=%d", Address);
    return SendAsicRegister(Address, value);
  });
}

// The exit line shows only r; the register value read into *value is not logged, unlike
// GetControlPanelParm.
MK900_FORWARD(ReadAsicRegister, (WORD Address, BYTE* value),
              DebugPrint(2, "==> ReadAsicRegister, Address=%d", Address),
              record_given(value) && s.Read_Asic_Register(Address, value),
              DebugPrint(2, "<== ReadAsicRegister=%d", r))

MK900_FORWARD(GetFirmwareVersion, (void* version),
              DebugPrint(2, "==> GetFirmwareVersion"),
              record_given(version) && s.Get_Firmware_Version(version),
              DebugPrint(2, "<== GetFirmwareVersion=%d", r))

MK900_FORWARD(ReadFaxImage, (char* filenamepath, char* FaxName),
              DebugPrint(2, "==> ReadFaxImage, filenamepath=%s", filenamepath != nullptr ? filenamepath : ""),
              record_given(filenamepath) && record_given(FaxName) && s.Read_Fax_Image(filenamepath, FaxName),
              // The name has no terminator when it fills the 36 bytes.
              DebugPrint(2, "<== ReadFaxImage=%d, FaxName=%.36s", r, FaxName != nullptr ? FaxName : ""))

MK900_FORWARD(SendFaxBoardData, (WORD Type, DWORD Length, void* data),
              DebugPrint(2, "==> SendFaxBoardData, Type=%d, Length=%d", Type, Length),
              buffer_given(data, Length) && s.Send_Fax_Board_Data(Type, Length, data),
              DebugPrint(2, "<== SendFaxBoardData=%d", r))

// clang-format on

// Fixed-answer exports: no scanner object is consulted.

BOOL DoCalibration(BYTE Type, BYTE Mode, BYTE Bits) {
  // Logs the arguments and a result of 1 and returns TRUE without reading g_pScanner, so it
  // reports success even where the forwarding exports above would return 0.
  return cmddriver::guarded(__func__, [&] {
    DebugPrint(1, "==> DoCalibration(), Type=%d, Mode=%d, Bits=%d", Type, Mode, Bits);
    DebugPrint(1, "<== DoCalibration()=%d", 1);
    return TRUE;
  });
}

// One combined line stands for both entry and exit; the answer is TRUE with no scanner object
// consulted.
BOOL ResetScanner() {
  return cmddriver::guarded(__func__, [] {
    DebugPrint(1, "<==> ResetScanner");
    return TRUE;
  });
}

// Same fixed answer as ResetScanner: a single line and TRUE, whatever state the scanner object is
// in.
BOOL SetPrintPortMode() {
  return cmddriver::guarded(__func__, [] {
    DebugPrint(1, "<==> SetPrintPortMode");
    return TRUE;
  });
}

// Takes no arguments, so nothing is logged or applied beyond the line; the lambda returns TRUE.
BOOL SetBatchScanParameter() {
  return cmddriver::guarded(__func__, [] {
    DebugPrint(1, "<==> SetBatchScanParameter()");
    return TRUE;
  });
}

// The line is written before the location check, so it also appears when FALSE is returned for a
// missing location.
BOOL CheckPushButton(WORD* value) {
  return cmddriver::guarded(__func__, [&] {
    DebugPrint(1, "<==> CheckPushButton");
    // With a location, a fixed value is written to it and TRUE returned; nothing is read from the
    // device.
    if (!record_given(value)) return FALSE;
    *value = 131;
    return TRUE;
  });
}

// Resets nothing: the lambda logs one line and returns TRUE.
BOOL ResetPushButton() {
  return cmddriver::guarded(__func__, [] {
    DebugPrint(1, "<==> ResetPushButton");
    return TRUE;
  });
}
