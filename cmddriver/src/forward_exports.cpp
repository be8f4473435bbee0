// Forwarding exports: entry line, one operation of the scanner object, exit
// line. Without a scanner object the result is 0 and no error code is set.
#include <cstdint>
#include <cstring>
#include <new>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_entry.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::g_pScanner;

using cmddriver::low32;

// Runs `op` on the scanner object; 0 without one. Nothing is thrown across
// the library boundary: a failed allocation inside an operation is reported
// as the driver's out-of-memory error.
template <class Op>
BOOL forward(Op op) {
  if (g_pScanner == nullptr) return 0;
  try {
    return op(*g_pScanner);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
}

void dump_scan_param(const ScanParam& p) {
  DebugPrint(2, "===========AP.ScanParameter===========");
  DebugPrint(2, "AP.ScanParam.Left           =%u", p.Left);
  DebugPrint(2, "AP.ScanParam.Top            =%u", p.Top);
  DebugPrint(2, "AP.ScanParam.Width          =%u", p.Width);
  DebugPrint(2, "AP.ScanParam.Length         =%u", p.Length);
  DebugPrint(2, "AP.ScanParam.PixelNum       =%u", p.PixelNum);
  DebugPrint(2, "AP.ScanParam.LineNum        =%u", p.LineNum);
  DebugPrint(2, "AP.ScanParam.ScanMode       =%u", p.ScanMode);
  DebugPrint(2, "AP.ScanParam.ScanMethod     =%u", p.ScanMethod);
  DebugPrint(2, "AP.ScanParam.BitsPerPixel   =%u", p.BitsPerPixel);
  DebugPrint(2, "AP.ScanParam.ScanSpeed      =%u", p.ScanSpeed);
  DebugPrint(2, "AP.ScanParam.Contrast       =%d", p.Contrast);
  DebugPrint(2, "AP.ScanParam.Brightness     =%d", p.Brightness);
  DebugPrint(2, "AP.ScanParam.HTPatternNo    =%u", p.HTPatternNo);
  DebugPrint(2, "AP.ScanParam.Highlight      =%u", p.Highlight);
  DebugPrint(2, "AP.ScanParam.Shadow         =%u", p.Shadow);
  DebugPrint(2, "AP.ScanParam.ColorFilter    =%u", p.ColorFilter);
  DebugPrint(2, "AP.ScanParam.Invert         =%u", p.Invert);
  DebugPrint(2, "AP.ScanParam.IntelligentMultiFeedStyle=%u", p.IntelligentMultiFeedStyle);
  DebugPrint(2, "AP.ScanParam.ExtScanParam   =%u", p.ExtScanParam);
  DebugPrint(2, "AP.ScanParam.RExp           =%u", p.RExp);
  DebugPrint(2, "AP.ScanParam.GExp           =%u", p.GExp);
  DebugPrint(2, "AP.ScanParam.BExp           =%u", p.BExp);
  DebugPrint(2, "AP.ScanParam.Xres           =%u", p.Xres);
  DebugPrint(2, "AP.ScanParam.YRes           =%u", p.YRes);
  DebugPrint(2, "AP.ScanParam.RGain          =%u", p.RGain);
  DebugPrint(2, "AP.ScanParam.GGain          =%u", p.GGain);
  DebugPrint(2, "AP.ScanParam.BGain          =%u", p.BGain);
  DebugPrint(2, "AP.ScanParam.lensPosition   =%d", p.lensPosition);
  DebugPrint(2, "AP.ScanParam.BGline         =%u", p.BGline);
  DebugPrint(2, "AP.ScanParam.byTotalPages   =%u", p.byTotalPages);
  DebugPrint(2, "AP.ScanParam.CompressionArg =%u", p.CompressionArg);
  DebugPrint(2, "AP.ScanParam.HiWordLength   =%u", p.HiWordLength);
  DebugPrint(2, "AP.ScanParam.HiWordLineNum  =%u", p.HiWordLineNum);
  DebugPrint(2, "AP.ScanParam.UltraSonicIntension  =%d", p.UltraSonicIntension);
  DebugPrint(2, "AP.ScanParam.EnableBatchScan=%u", p.EnableBatchScan);
  DebugPrint(2, "AP.ScanParam.wPaperLength   =%u", p.wPaperLength);
  DebugPrint(2, "AP.ScanParam.ExtIndex       =%u", p.ExtIndex);
  DebugPrint(2, "AP.ScanParam.ExtSize        =%u", p.ExtSize);
}

// The first 256 bytes of a gamma table, 16 values a line; a shorter table
// is dumped as far as it goes.
void dump_gamma(const BYTE* table, WORD size) {
  const size_t count = size < 256 ? size : 256;
  for (size_t line = 0; line * 16 < count; ++line) {
    const BYTE* v = table + line * 16;
    if (count - line * 16 < 16) {
      char text[16 * 4 + 8] = "   ";
      for (size_t i = 0; i < count - line * 16; ++i) {
        std::snprintf(text + std::strlen(text), sizeof(text) - std::strlen(text), " %3d", v[i]);
      }
      DebugPrint(2, "%s", text);
      break;
    }
    DebugPrint(2, "    %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d %3d", v[0], v[1], v[2], v[3], v[4],
               v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
  }
}

// "DataSize" is the first DWORD of the multifeed data, when there is one.
void log_multifeed_size(const BYTE* data, DWORD size) {
  if (data == nullptr || size < sizeof(DWORD)) return;
  DWORD value;
  std::memcpy(&value, data, sizeof(value));
  DebugPrint(2, "DataSize=%d", value);
}

BOOL read_scan_ex_frame(ReadScanExParam* param) {
  DebugPrint(1, "==> ReadScanEx() req = %d, buf = %08X", param->dwRequest, low32(param->pBuffer));
  param->dwLine = 0;
  param->dwEffective = 0;
  const BOOL result = forward([&](CScanner& s) { return s.Read_Scan_Ex(param); });
  DebugPrint(1, "<== ReadScanEx()=%d, eff=%d (%d line)", result, param->dwEffective, param->dwLine);
  return result;
}

}  // namespace

BOOL GetScannerAbility(ScannerAbility* ability) {
  DebugPrint(1, "==> GetLogicalScannerAbility(), index = %d", 0);
  const BOOL r = forward([&](CScanner& s) { return s.Get_Scanner_Ability(ability, 0); });
  DebugPrint(1, "<== GetLogicalScannerAbility() = %d", r);
  return r;
}

BOOL GetScannerAbilityEx(ScannerAbilityEx* ability) {
  DebugPrint(1, "==> GetLogicalScannerAbilityEx, index = %d", 0);
  const BOOL r = forward([&](CScanner& s) { return s.Get_Scanner_AbilityEx(ability, 0); });
  DebugPrint(1, "<== GetLogicalScannerAbilityEx() = %d", r);
  return r;
}

BOOL GetLogicalScannerAbility(ScannerAbility* ability, BYTE index) {
  DebugPrint(1, "==> GetLogicalScannerAbility(), index = %d", index);
  const BOOL r = forward([&](CScanner& s) { return s.Get_Scanner_Ability(ability, index); });
  DebugPrint(1, "<== GetLogicalScannerAbility() = %d", r);
  return r;
}

BOOL GetLogicalScannerAbilityEx(ScannerAbilityEx* ability, BYTE index) {
  DebugPrint(1, "==> GetLogicalScannerAbilityEx, index = %d", index);
  const BOOL r = forward([&](CScanner& s) { return s.Get_Scanner_AbilityEx(ability, index); });
  DebugPrint(1, "<== GetLogicalScannerAbilityEx() = %d", r);
  return r;
}

BOOL GeneralOperation(BYTE Op, WORD Tag, DWORD DataType, WORD wDataCount, void* pBuffer) {
  DebugPrint(1, "==> GeneralOperation, Op=0x%04X, Tag=%d, DataType=0x%08x, wDataCount=%d, pBuffer=0x%08X", Op, Tag,
             DataType, wDataCount, low32(pBuffer));
  const BOOL r = forward([&](CScanner& s) { return s.General_Operation(Op, Tag, DataType, wDataCount, pBuffer); });
  DebugPrint(1, "<== GeneralOperation()=%d", r);
  return r;
}

BOOL SetScanParameter(ScanParam* param) {
  DebugPrint(1, "==> SetScanParameter()");
  if (param != nullptr) dump_scan_param(*param);
  const BOOL r = forward([&](CScanner& s) { return s.Set_Scan_Parameter(param); });
  if (param != nullptr) DebugPrint(2, "AP.ScanParam.out byTotalPages   =%d", param->byTotalPages);
  DebugPrint(1, "<== SetScanParameter()=%d", r);
  return r;
}

BOOL SetGammaTable(BYTE* table, BYTE Color, WORD Size) {
  DebugPrint(1, "==> SetGammaTable(), Color=%d, Size=%d", Color, Size);
  if (table != nullptr) dump_gamma(table, Size);
  const BOOL r = forward([&](CScanner& s) { return s.Set_Gamma_Table(table, Color, Size); });
  DebugPrint(1, "<== SetGammaTable()=%d", r);
  return r;
}

BOOL SetGamma16BitTable(WORD* table, BYTE Color, WORD Size) {
  DebugPrint(1, "==> SetGamma16BitTable(), Color=%d, Size=%d", Color, Size);
  const BOOL r = forward([&](CScanner& s) { return s.Set_Gamma_16Bit_Table(table, Color, Size); });
  DebugPrint(1, "<== SetGamma16BitTable()=%d", r);
  return r;
}

BOOL GetADFStatus(BYTE* pStatus) {
  DebugPrint(1, "==> GetADFStatus()");
  const BOOL r = forward([&](CScanner& s) { return s.Get_ADF_Status(pStatus); });
  DebugPrint(1, "<== GetADFStatus()=%d, pStatus=%d", r, *pStatus);
  return r;
}

BOOL StartScanJob() {
  DebugPrint(1, "==> StartScanJob()");
  const BOOL r = forward([](CScanner& s) { return s.Start_Scan_Job(); });
  DebugPrint(1, "<== StartScanJob()=%d", r);
  return r;
}

BOOL EndScanJob() {
  DebugPrint(1, "==> EndScanJob()");
  const BOOL r = forward([](CScanner& s) { return s.End_Scan_Job(); });
  DebugPrint(1, "<== EndScanJob()=%d", r);
  return r;
}

BOOL StartScan() {
  DebugPrint(1, "==> StartScan()");
  const BOOL r = forward([](CScanner& s) { return s.Start_Scan(); });
  DebugPrint(1, "<== StartScan()=%d", r);
  return r;
}

BOOL ReadScan(void*, BYTE* pBuffer, DWORD req) {
  ReadScanExParam param{};
  param.pBuffer = pBuffer;
  param.dwRequest = req;
  DebugPrint(1, "==> ReadScan() req = %d, pBuffer=0x%08X", req, low32(pBuffer));
  return read_scan_ex_frame(&param);
}

BOOL ReadScanEx(ReadScanExParam* param) { return read_scan_ex_frame(param); }

BOOL ReadScanEx2(ReadScanEx2Param* param) {
  DebugPrint(1, "==> ReadScanEx2(), buf = %d, flag = 0x%08X", param->dwRequest, param->dwFlag);
  param->dwReturned = 0;
  param->dwEffective = 0;
  const BOOL r = forward([&](CScanner& s) { return s.Read_Scan_Ex2(param); });
  DebugPrint(1, "<== ReadScanEx2()=%d, eff = %d, status=0x%08X, ret size=%d, dwJPEGResultLength = %d", r,
             param->dwEffective, param->byStatus, param->dwReturned, param->dwJPEGResultLength);
  return r;
}

BOOL DoCancel() {
  return forward([](CScanner& s) { return s.Do_Cancel(); });
}

BOOL StopScan() {
  DebugPrint(1, "==> StopScan()");
  const BOOL r = forward([](CScanner& s) { return s.Stop_Scan(); });
  DebugPrint(1, "<== StopScan()=%d", r);
  return r;
}

BOOL SetPowerSaveTime(WORD minutes) {
  DebugPrint(1, "==> SetPowerSaveTime(%d)", minutes);
  const BOOL r = forward([&](CScanner& s) { return s.Set_Power_Save_Time(minutes); });
  DebugPrint(1, "<== SetPowerSaveTime()=%d", r);
  return r;
}

BOOL SetSpeedMode(BYTE Mode) {
  DebugPrint(1, "==> SetSpeedMode, Mode = %d", Mode);
  const BOOL r = forward([&](CScanner& s) { return s.Set_Speed_Mode(Mode); });
  DebugPrint(1, "<== SetSpeedMode=%d", r);
  return r;
}

BOOL GetLightStatus(BYTE* status) {
  DebugPrint(1, "==> GetLightStatus()");
  const BOOL r = forward([&](CScanner& s) { return s.Get_Light_Status(status); });
  DebugPrint(1, "<== GetLightStatus() = %d, status=%d", r, *status);
  return r;
}

BOOL LampOn() {
  DebugPrint(1, "==> LampOn()");
  const BOOL r = forward([](CScanner& s) { return s.Lamp_On(1); });
  DebugPrint(1, "<== LampOn()=%d", r);
  return r;
}

BOOL LampOff() {
  DebugPrint(1, "==> LampOff()");
  const BOOL r = forward([](CScanner& s) { return s.Lamp_On(0); });
  DebugPrint(1, "<== LampOff()=%d", r);
  return r;
}

BOOL DetectOtherAccessories(BYTE* buffer, WORD size) {
  DebugPrint(1, "==> DetectOtherAccessories()");
  const BOOL r = forward([&](CScanner& s) { return s.Detect_Other_Accessories(buffer, size); });
  DebugPrint(1, "<== DetectOtherAccessories()=%d", r);
  return r;
}

BOOL SwitchStrip(WORD color) {
  DebugPrint(1, "==> SwitchStrip(%d)", color);
  const BOOL r = forward([&](CScanner& s) { return s.Switch_Strip(color); });
  DebugPrint(1, "<== SwitchStrip()=%d", r);
  return r;
}

BOOL TuneScanLength(WORD Direction, WORD line, BYTE portion) {
  DebugPrint(1, "==> TuneScanLength(), Direction=%d, line=%d, portion=%d", Direction, line, portion);
  const BOOL r = forward([&](CScanner& s) { return s.Tune_Scan_Length(Direction, line, portion); });
  DebugPrint(1, "<== TuneScanLength()=%d", r);
  return r;
}

BOOL GetBackgroundRaster(BYTE* buffer, DWORD dwLength) {
  DebugPrint(1, "==> GetBackgroundRaster(), dwLength=%d", dwLength);
  const BOOL r = forward([&](CScanner& s) { return s.Get_Background_Raster(buffer, dwLength); });
  DebugPrint(1, "<== GetBackgroundRaster()=%d", r);
  return r;
}

BOOL SendUltraSonicConcernArea(void* area) {
  ConcernAreaHeader head{};
  std::memcpy(&head, area, sizeof(head));
  DebugPrint(1, "==> SendUltraSonicConcernArea, index=%d, itemCount=%d", head.SensorIndex, head.ItemCount);
  // Positions follow the header; a pair is logged only when both of its values are counted.
  const BYTE* positions = static_cast<const BYTE*>(area) + sizeof(head);
  for (DWORD i = 0; i + 1 < head.ItemCount; i += 2) {
    DWORD pair[2];
    std::memcpy(pair, positions + i * sizeof(DWORD), sizeof(pair));
    DebugPrint(2, "Pos: [%ul, %ul]", pair[0], pair[1]);
  }
  const BOOL r = forward([&](CScanner& s) { return s.Send_UltraSonic_Concern_Area(area); });
  DebugPrint(1, "<== SendUltraSonicConcernArea()=%d", r);
  return r;
}

BOOL ManageIntelligentMultiFeedData(BYTE Mode, DWORD Size, BYTE* data) {
  DebugPrint(1, "==> ManageIntelligentMultiFeedData(), Mode=%d, Size=%d", Mode, Size);
  if (Mode == 1) log_multifeed_size(data, Size);
  const BOOL r = forward([&](CScanner& s) { return s.Manage_Intelligent_MultiFeed_Data(Mode, Size, data); });
  if (Mode == 0) log_multifeed_size(data, Size);
  DebugPrint(1, "<== ManageIntelligentMultiFeedData()=%d", r);
  return r;
}

BOOL ResetIntelligentMultiFeedData() {
  DebugPrint(1, "==> ResetIntelligentMultiFeedData()");
  const BOOL r = forward([](CScanner& s) { return s.Reset_Intelligent_MultiFeed_Data(); });
  DebugPrint(1, "<== ResetIntelligentMultiFeedData()=%d", r);
  return r;
}

BOOL Send2DConvolutionFilter(BYTE Enable, void* pFilterArray) {
  DebugPrint(1, "==> Send2DConvolutionFilter(), Enable=%d, pFilterArray=0x%08x", Enable, low32(pFilterArray));
  const BOOL r = forward([&](CScanner& s) { return s.Send_2D_Convolution_Filter(Enable, pFilterArray); });
  DebugPrint(1, "<== Send2DConvolutionFilter()=%d", r);
  return r;
}

BOOL ReadNVMData(NvmData* data) {
  DebugPrint(1, "==> ReadNVMData()");
  const BOOL r = forward([&](CScanner& s) { return s.Read_NVM_Data(data); });
  DebugPrint(1, "<== ReadNVMData()=%d", r);
  return r;
}

BOOL WriteNVMData(NvmData* data) {
  DebugPrint(1, "==> WriteNVMData()");
  const BOOL r = forward([&](CScanner& s) { return s.Write_NVM_Data(data, 0); });
  DebugPrint(1, "<== WriteNVMData()=%d", r);
  return r;
}

BOOL InitializeNVM(void* init) {
  DebugPrint(1, "==> InitializeNVM()");
  const BOOL r = forward([&](CScanner& s) { return s.Initialize_NVM(init); });
  DebugPrint(1, "<== InitializeNVM()=%d", r);
  return r;
}

BOOL TestNVM() {
  DebugPrint(1, "==> TestNVM()");
  const BOOL r = forward([](CScanner& s) { return s.Test_NVM(); });
  DebugPrint(1, "<== TestNVM()=%d", r);
  return r;
}

BOOL SetNVRAMValue(void* data, DWORD bufSize, WORD wTag) {
  DebugPrint(1, "==> SetNVRAMValue(), wTag = 0x%04X, bufSize = %d", wTag, bufSize);
  const BOOL r = forward([&](CScanner& s) { return s.Set_NVRAM_Value(data, bufSize, wTag); });
  DebugPrint(1, "<== SetNVRAMValue()=%d", r);
  return r;
}

BOOL ReadEndorserNVMData(void* data) {
  DebugPrint(1, "==> ReadEndorserNVMData()");
  const BOOL r = forward([&](CScanner& s) { return s.Read_Endorser_NVM_Data(data); });
  DebugPrint(1, "<== ReadEndorserNVMData() =%d", r);
  return r;
}

BOOL ReadPushButton(ButtonStatus* status) {
  return forward([&](CScanner& s) { return s.Read_Push_Button(status); });
}

BOOL InitialButton(ButtonStatus* status) {
  DebugPrint(1, "==> InitialButton");
  const BOOL r = forward([&](CScanner& s) { return s.Initial_Button(status); });
  DebugPrint(1, "<== InitialButton=%d, button num=%d", r, status->Init.ButtonCount);
  return r;
}

BOOL ReadLcdInformation(PanelInfo* info) {
  DebugPrint(1, "==> ReadLcdInformation");
  const BOOL r = forward([&](CScanner& s) { return s.Read_Lcd_Information(info); });
  DebugPrint(2, "<== ReadLcdInformation=%d", r);
  return r;
}

BOOL ReadAppList(DWORD* checksum) {
  DebugPrint(1, "==> ReadAppList");
  const BOOL r = forward([&](CScanner& s) { return s.Read_App_List(checksum); });
  DebugPrint(2, "<== ReadAppList=%d, checksum=%d", r, *checksum);
  return r;
}

BOOL SendAppList(DWORD checksum) {
  DebugPrint(1, "==> SendAppList, checksum=%d", checksum);
  const BOOL r = forward([&](CScanner& s) { return s.Send_App_List(checksum); });
  DebugPrint(2, "<== SendAppList=%d", r);
  return r;
}

BOOL SendApplistAndCheckSum(WORD totalsizes, void* list) {
  DebugPrint(1, "==> SendApplistAndCheckSum, totalsizes=%d", totalsizes);
  const BOOL r = forward([&](CScanner& s) { return s.Send_App_list_And_CheckSum(totalsizes, list); });
  DebugPrint(2, "<== SendApplistAndCheckSum=%d", r);
  return r;
}

BOOL SendApplistKey() {
  DebugPrint(1, "==> SendApplistKey");
  const BOOL r = forward([](CScanner& s) { return s.Send_App_list_Key(); });
  DebugPrint(2, "<== SendApplistKey=%d", r);
  return r;
}

BOOL ReadBackupInfo(BackupInfo* info) {
  DebugPrint(2, "==> ReadBackupInfo");
  const BOOL r = forward([&](CScanner& s) { return s.Read_Backup_Info(info); });
  DebugPrint(2, "<== ReadBackupInfo=%d", r);
  return r;
}

BOOL ReadBackupData(BYTE* pData, DWORD dwSize) {
  DebugPrint(2, "==> ReadBackupData, pData = 0x%08x, dwSize=%d", low32(pData), dwSize);
  const BOOL r = forward([&](CScanner& s) { return s.Read_Backup_Data(pData, dwSize); });
  DebugPrint(2, "<== ReadBackupData=%d", r);
  return r;
}

BOOL SendBackupDataFinishedEvent(DWORD dwData) {
  DebugPrint(2, "==> SendBackupDataFinishedEvent, dwData=%d", dwData);
  const BOOL r = forward([&](CScanner& s) { return s.Send_Backup_Data_FinishedEvent(dwData); });
  DebugPrint(2, "<== SendBackupDataFinishedEvent=%d", r);
  return r;
}

BOOL ReadLEDNumber(BYTE* pLEDNumber) {
  DebugPrint(2, "==> ReadLEDNumber");
  const BOOL r = forward([&](CScanner& s) { return s.Get_LED_Number(pLEDNumber); });
  DebugPrint(2, "<== ReadLEDNumber=%d, *pLEDNumber=%d", r, *pLEDNumber);
  return r;
}

BOOL SetLEDNumber(BYTE number) {
  DebugPrint(2, "==> SetLEDNumber(%d)", number);
  const BOOL r = forward([&](CScanner& s) { return s.Set_LED_Number(number); });
  DebugPrint(2, "<== SetLEDNumber=%d", r);
  return r;
}

BOOL SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                          DWORD* dwDataTransferred) {
  DebugPrint(2, "==> SetMemberOfStructure, enuStructureTag=%d, enuMemberTag=%d, dwDataLength=%d", enuStructureTag,
             enuMemberTag, dwDataLength);
  const BOOL r = forward([&](CScanner& s) {
    return s.Set_Member_Of_Structure(enuStructureTag, enuMemberTag, data, dwDataLength, dwDataTransferred);
  });
  DebugPrint(2, "<== SetMemberOfStructure=%d, dwDataTransferred=%d", r, *dwDataTransferred);
  return r;
}

BOOL SendEdgeData(EdgeData* edge, BYTE ScanMethod) {
  DebugPrint(2, "==> SendEdgeData, ScanMethod=%d", ScanMethod);
  const BOOL r = forward([&](CScanner& s) { return s.Send_Edge_Data(edge, ScanMethod); });
  DebugPrint(2, "<== SendEdgeData=%d", r);
  return r;
}

BOOL ReadEdgeData(EdgeData* edge, BYTE ScanMethod) {
  DebugPrint(2, "==> ReadEdgeData, ScanMethod=%d", ScanMethod);
  const BOOL r = forward([&](CScanner& s) { return s.Read_Edge_Data(edge, ScanMethod); });
  DebugPrint(2, "<== ReadEdgeData=%d", r);
  return r;
}

BOOL SendFinishCmd() {
  DebugPrint(2, "==> SendFinishCmd");
  const BOOL r = forward([](CScanner& s) { return s.Send_Finish_Cmd(); });
  DebugPrint(2, "<== SendFinishCmd=%d", r);
  return r;
}

BOOL ReadUltraSonicRawData(void* pBuffer, DWORD dwBufferSize) {
  DebugPrint(1, "==> ReadUltraSonicRawData, dwBufferSize=%d, pBuffer=0x%08X", dwBufferSize, low32(pBuffer));
  const BOOL r = forward([&](CScanner& s) { return s.Read_UltraSonic_Raw_Data(pBuffer, dwBufferSize); });
  DebugPrint(1, "<== ReadUltraSonicRawData()=%d", r);
  return r;
}

BOOL GetRawDataInfo(RawInfo* info) {
  DebugPrint(1, "==> GetRawDataInfo()");
  const BOOL r = forward([&](CScanner& s) { return s.Get_Raw_Data_Info(info); });
  DebugPrint(1, "<== GetRawDataInfo()=%d", r);
  return r;
}

BOOL SendControlRawData(void* data, ULONGLONG value) {
  DebugPrint(1, "==> SendControlRawData()");
  const BOOL r = forward([&](CScanner& s) { return s.Send_Control_Raw_Data(data, value); });
  DebugPrint(1, "<== SendControlRawData()=%d", r);
  return r;
}

BOOL SendRawDataControl(RawDataControl* control) {
  DebugPrint(1, "==> SendRawDataControl()");
  const BOOL r = forward([&](CScanner& s) { return s.Send_Raw_Data_Control(control); });
  DebugPrint(1, "<== SendRawDataControl()=%d", r);
  return r;
}

BOOL ShadingCalibration(BYTE status) {
  DebugPrint(1, "==> ShadingCalibration()");
  const BOOL r = forward([&](CScanner& s) { return s.Shading_Calibration(status); });
  DebugPrint(1, "<== ShadingCalibration()=%d", r);
  return r;
}

BOOL ReadFlashRAMInfo(FlashRAMInfo* info) {
  DebugPrint(1, "==> ReadFlashRAMInfo()");
  const BOOL r = forward([&](CScanner& s) { return s.Read_FlashRAM_Info(info); });
  DebugPrint(1, "<== ReadFlashRAMInfo()=%d", r);
  return r;
}

BOOL ReadFlashRAMData(BYTE* data, DWORD dwSize, BYTE bFRType) {
  DebugPrint(1, "==> ReadFlashRAMData(), dwSize=%d, bFRType=%d", dwSize, bFRType);
  const BOOL r = forward([&](CScanner& s) { return s.Read_FlashRAM_Data(data, dwSize, bFRType); });
  DebugPrint(1, "<== ReadFlashRAMData()=%d", r);
  return r;
}

BOOL WriteFlashRAMData(BYTE* data, DWORD dwSize, BYTE bFRType) {
  DebugPrint(1, "==> WriteFlashRAMData(), dwSize=%d, bFRType=%d", dwSize, bFRType);
  const BOOL r = forward([&](CScanner& s) { return s.Write_FlashRAM_Data(data, dwSize, bFRType); });
  DebugPrint(1, "<== WriteFlashRAMData()=%d", r);
  return r;
}

BOOL MFPReadFlashRAMInfo(void* info) {
  DebugPrint(1, "==> MFPReadFlashRAMInfo");
  const BOOL r = forward([&](CScanner& s) { return s.MFP_Read_FlashRAMInfo(info); });
  DebugPrint(1, "<== MFPReadFlashRAMInfo=%d", r);
  return r;
}

BOOL MFPReadFlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize) {
  DebugPrint(1, "==> MFPReadFlashRAMData, dwSize=%d, dwAddress=%d, pBuffer=0x%08x", dwSize, dwAddress, low32(pBuffer));
  const BOOL r = forward([&](CScanner& s) { return s.MFP_Read_FlashRAMData(dwAddress, pBuffer, dwSize); });
  DebugPrint(1, "<== MFPReadFlashRAMData=%d", r);
  return r;
}

BOOL MFPWriteFlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize) {
  DebugPrint(1, "==> MFPWriteFlashRAMData, dwSize=%d, dwAddress=%d, pBuffer=0x%08x", dwSize, dwAddress, low32(pBuffer));
  const BOOL r = forward([&](CScanner& s) { return s.MFP_Write_FlashRAMData(dwAddress, pBuffer, dwSize); });
  DebugPrint(1, "<== MFPWriteFlashRAMData = %d", r);
  return r;
}

BOOL ReadRawData(void* pBuffer, DWORD dwLength) {
  DebugPrint(1, "==> ReadRawData(), dwLength=%d, pBuffer=0x%p", dwLength, pBuffer);
  const BOOL r = forward([&](CScanner& s) { return s.Read_Raw_Data(pBuffer, dwLength); });
  DebugPrint(1, "<== ReadRawData()=%d", r);
  return r;
}

BOOL GetLCD_String(char* String, BYTE* Length) {
  DebugPrint(2, "==> GetLCD_String");
  const BOOL r = forward([&](CScanner& s) { return s.Get_LCD_String(String, Length); });
  DebugPrint(2, "<== GetLCD_String=%d, Length=%d, String=%.*s", r, *Length, static_cast<int>(*Length), String);
  return r;
}

BOOL SetLCD_String(char* String, BYTE Length) {
  DebugPrint(2, "==> SetLCD_String, Length=%d, String=%.*s", Length, static_cast<int>(Length), String);
  const BOOL r = forward([&](CScanner& s) { return s.Set_LCD_String(String, Length); });
  DebugPrint(2, "<== SetLCD_String=%d", r);
  return r;
}

BOOL SetConvolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale) {
  DebugPrint(2, "==> SetConvolution, a=%u, b=%u, c=%u, d=%u, e=%u, Scale=%u", a, b, c, d, e, Scale);
  const BOOL r = forward([&](CScanner& s) { return s.Set_Convolution(a, b, c, d, e, Scale); });
  DebugPrint(2, "<== SetConvolution=%d", r);
  return r;
}

BOOL DetectFirmwareStatus(void* status) {
  DebugPrint(2, "==> DetectFirmwareStatus");
  const BOOL r = forward([&](CScanner& s) { return s.Detect_Firmware_Status(status); });
  DebugPrint(2, "<== DetectFirmwareStatus=%d", r);
  return r;
}

BOOL DownLoadFirmware(char* filename) {
  DebugPrint(2, "==> DownLoadFirmware filename=%s", filename);
  const BOOL r = forward([&](CScanner& s) { return s.Download_Firmware(filename); });
  DebugPrint(2, "<== DownLoadFirmware=%d", r);
  return r;
}

BOOL SetControlPanelParm(BYTE Index, BYTE Value) {
  DebugPrint(2, "==> SetControlPanelParm, Index=%d, Value=%d", Index, Value);
  const BOOL r = forward([&](CScanner& s) { return s.Set_ControlPanel_Parm(Index, Value); });
  DebugPrint(2, "<== SetControlPanelParm=%d", r);
  return r;
}

BOOL GetControlPanelParm(BYTE Index, BYTE* value) {
  DebugPrint(2, "==> GetControlPanelParm, Index=%d", Index);
  const BOOL r = forward([&](CScanner& s) { return s.Get_ControlPanel_Parm(Index, value); });
  DebugPrint(2, "<== GetControlPanelParm=%d, value=%d", r, *value);
  return r;
}

BOOL SendAsicRegister(WORD Address, BYTE value) {
  DebugPrint(2, "==> SendAsicRegister, Address=%d", Address);
  const BOOL r = forward([&](CScanner& s) { return s.Send_Asic_Register(Address, value); });
  DebugPrint(2, "<== SendAsicRegister=%d", r);
  return r;
}

BOOL WriteAsicRegister(WORD Address, BYTE value) {
  DebugPrint(2, "==> WriteAsicRegister, Address=%d", Address);
  return SendAsicRegister(Address, value);
}

BOOL ReadAsicRegister(WORD Address, BYTE* value) {
  DebugPrint(2, "==> ReadAsicRegister, Address=%d", Address);
  const BOOL r = forward([&](CScanner& s) { return s.Read_Asic_Register(Address, value); });
  DebugPrint(2, "<== ReadAsicRegister=%d", r);
  return r;
}

BOOL GetFirmwareVersion(void* version) {
  DebugPrint(2, "==> GetFirmwareVersion");
  const BOOL r = forward([&](CScanner& s) { return s.Get_Firmware_Version(version); });
  DebugPrint(2, "<== GetFirmwareVersion=%d", r);
  return r;
}

BOOL ReadFaxImage(char* filenamepath, char* FaxName) {
  DebugPrint(2, "==> ReadFaxImage, filenamepath=%s", filenamepath);
  const BOOL r = forward([&](CScanner& s) { return s.Read_Fax_Image(filenamepath, FaxName); });
  DebugPrint(2, "<== ReadFaxImage=%d, FaxName=%s", r, FaxName);
  return r;
}

BOOL SendFaxBoardData(WORD Type, DWORD Length, void* data) {
  DebugPrint(2, "==> SendFaxBoardData, Type=%d, Length=%d", Type, Length);
  const BOOL r = forward([&](CScanner& s) { return s.Send_Fax_Board_Data(Type, Length, data); });
  DebugPrint(2, "<== SendFaxBoardData=%d", r);
  return r;
}

BOOL DoCalibration(BYTE Type, BYTE Mode, BYTE Bits) {
  DebugPrint(1, "==> DoCalibration(), Type=%d, Mode=%d, Bits=%d", Type, Mode, Bits);
  DebugPrint(1, "<== DoCalibration()=%d", 1);
  return TRUE;
}

BOOL ResetScanner() {
  DebugPrint(1, "<==> ResetScanner");
  return TRUE;
}

BOOL SetPrintPortMode() {
  DebugPrint(1, "<==> SetPrintPortMode");
  return TRUE;
}

BOOL SetBatchScanParameter() {
  DebugPrint(1, "<==> SetBatchScanParameter()");
  return TRUE;
}

BOOL CheckPushButton(WORD* value) {
  DebugPrint(1, "<==> CheckPushButton");
  *value = 131;
  return TRUE;
}

BOOL ResetPushButton() {
  DebugPrint(1, "<==> ResetPushButton");
  return TRUE;
}
