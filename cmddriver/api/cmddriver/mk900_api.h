// The C API of the command driver library libMK900.so: 92 exports over one
// process-wide driver state. Callers bind the names at run time (dlsym).
#pragma once

#include "cmddriver/records.h"
#include "platform/types.h"

#define MK900_API extern "C" __attribute__((visibility("default")))

// Driver state and selection.
MK900_API BOOL InitializeDriver();
MK900_API BOOL InitializeScanner();
MK900_API BOOL TerminateDriver();
MK900_API BOOL GetScannerStatus(BYTE* p1, BYTE* p2, BYTE* p3, BYTE* pStatus);
MK900_API BOOL GetScannerStatusEx(void* p1, void* p2, void* p3, DWORD* pStatus);
MK900_API BOOL GetDeviceList(DevInfo** ppDevInfo, DWORD* pdwCount, DWORD dwFlag);
MK900_API BOOL DestroyDeviceList(DevInfo* pDeviceInformation);
MK900_API BOOL SelectDevice(const char* name);
// Fills `size` bytes with the selected device's name, zero-padded; a name as
// long as the buffer or longer comes without a terminator (its first `size`
// bytes). Nothing is written past `size`; a null buffer with a size fails
// with 151.
MK900_API BOOL GetOperatingDeviceName(char* buffer, DWORD size);

// Forwarding exports.
MK900_API BOOL GetScannerAbility(ScannerAbility* ability);
MK900_API BOOL GetScannerAbilityEx(ScannerAbilityEx* ability);
MK900_API BOOL GetLogicalScannerAbility(ScannerAbility* ability, BYTE index);
MK900_API BOOL GetLogicalScannerAbilityEx(ScannerAbilityEx* ability, BYTE index);
MK900_API BOOL GeneralOperation(BYTE Op, WORD Tag, DWORD DataType, WORD wDataCount, void* pBuffer);
MK900_API BOOL SetScanParameter(ScanParam* param);
MK900_API BOOL SetGammaTable(BYTE* table, BYTE Color, WORD Size);
MK900_API BOOL SetGamma16BitTable(WORD* table, BYTE Color, WORD Size);
MK900_API BOOL GetADFStatus(BYTE* pStatus);
MK900_API BOOL StartScanJob();
MK900_API BOOL EndScanJob();
// Starts the job's next page; when no job is open it opens one with the
// parameters last given. StopScan ends the job after its last page and
// after a sheet that failed. A page that failed (any error but a multifeed
// or the page's early end, 184; its StopScan returns FALSE) makes the job
// forget its parameters: StartScan then fails with 116 and feeds no sheet
// until SetScanParameter gives new ones, and the job they open starts with
// the feeder's next sheet. After a job that ended otherwise (its last page,
// a multifeed, a failure of the rear alone in a read of both sides)
// StartScan opens the next job with the parameters kept, as the first
// start did: on a three-pass unit its pages are the next sheet's front and
// rear.
MK900_API BOOL StartScan();
MK900_API BOOL ReadScan(void* unused, BYTE* pBuffer, DWORD req);
MK900_API BOOL ReadScanEx(ReadScanExParam* param);
// Reads the started page's next bytes into pBuffer, and in a duplex job that
// asks for both sides per read the same count of the sheet's rear into
// pRearBuffer. dwEffective counts the page's bytes, in a read of both sides
// the longer side's: a side that ended before the other is padded with its
// pad colour up to that count, and the record does not say where it ended.
// The rest of the request is padded. byStatus bit 0: more data may follow in
// this job; bit 1: this read ended the page (both sides: once the later side
// has ended). FALSE reports a page error in gErrorCode, once, and stays the
// read's result however often the read refills: a multifeed with the read
// that reaches the data before it, bit 0 kept (the page goes on to the block
// that holds the multifeed, or to its end in a job that reads on after a
// multifeed, ExtScanParam bit 10); any other error, bit 0 clear, with the
// read that hands out the side's last bytes before it, or with the next
// read. Each multifeed is reported once (in a read of both sides, one that a
// stream of both sides brought is one for the sheet), and a read reports one
// error: a second multifeed the read reaches goes with the next read (the
// page's end waits for it), and an error that ends the page after a multifeed
// the read reported goes with the next read, bit 0 clear. In a job that reads
// on after a multifeed, a later error of the page (data came after the
// multifeed) is reported as any other error, its code the page's; a READ the
// unit fails right after the multifeed's is taken as the unit's stop at the
// multifeed, which stays the page's code.
// A page the job spools to a file (more than its memory holds) is read
// in chunks, and its multifeed is reported with the read whose chunk passes
// it: the read after the one that reaches it, or, where the read converts
// the lines or reads both sides, up to a chunk (256 KiB) before or after it.
// In a read of both sides each side's bytes up to its error come out before
// the error ends the sheet; the other side's rest does not. A multifeed that
// the job reads on through ends no side: a side that ends after one ends as a
// clean side does, padded while the other side goes on to its own end, in
// memory and spooled. While the job runs,
// GetScannerStatus reads the front page's code (0, or 184 when the front
// ended early), also after a failure of the rear, whose code is the read's
// gErrorCode: the status shows it once the job has ended (a failed sheet's
// StopScan ends it; a multifeed the job reads on through does not). After
// DoCancel a read hands out nothing and clears bit 0 (FALSE with the abort's
// code when the device aborted the page); a page the cancel cut never
// reports its end.
// The rear page of a three-pass duplex sheet (a unit that scans the rear in
// a pass of its own, which starts at the sheet's bottom edge) comes the
// right way up. When the unit ends that pass early, the reads hand out the
// lines that came from the page's first row on, and the early end of the
// page is the only sign: those lines are the bottom of the sheet's rear, and
// the caller places them there (the scan tool pads white above them).
MK900_API BOOL ReadScanEx2(ReadScanEx2Param* param);
MK900_API BOOL DoCancel();
MK900_API BOOL StopScan();
MK900_API BOOL SetPowerSaveTime(WORD minutes);
MK900_API BOOL SetSpeedMode(BYTE Mode);
MK900_API BOOL GetLightStatus(BYTE* status);
MK900_API BOOL LampOn();
MK900_API BOOL LampOff();
MK900_API BOOL DetectOtherAccessories(BYTE* buffer, WORD size);
MK900_API BOOL SwitchStrip(WORD color);
MK900_API BOOL TuneScanLength(WORD Direction, WORD line, BYTE portion);
MK900_API BOOL GetBackgroundRaster(BYTE* buffer, DWORD dwLength);
MK900_API BOOL SendUltraSonicConcernArea(void* area);
MK900_API BOOL ManageIntelligentMultiFeedData(BYTE Mode, DWORD Size, BYTE* data);
MK900_API BOOL ResetIntelligentMultiFeedData();
MK900_API BOOL Send2DConvolutionFilter(BYTE Enable, void* pFilterArray);
MK900_API BOOL ReadNVMData(NvmData* data);
MK900_API BOOL WriteNVMData(NvmData* data);
MK900_API BOOL InitializeNVM(void* init);
MK900_API BOOL TestNVM();
MK900_API BOOL SetNVRAMValue(void* data, DWORD bufSize, WORD wTag);
MK900_API BOOL ReadEndorserNVMData(void* data);
MK900_API BOOL ReadPushButton(ButtonStatus* status);
MK900_API BOOL InitialButton(ButtonStatus* status);
MK900_API BOOL ReadLcdInformation(PanelInfo* info);
MK900_API BOOL ReadAppList(DWORD* checksum);
MK900_API BOOL SendAppList(DWORD checksum);
MK900_API BOOL SendApplistAndCheckSum(WORD totalsizes, void* list);
MK900_API BOOL SendApplistKey();
MK900_API BOOL ReadBackupInfo(BackupInfo* info);
MK900_API BOOL ReadBackupData(BYTE* pData, DWORD dwSize);
MK900_API BOOL SendBackupDataFinishedEvent(DWORD dwData);
MK900_API BOOL ReadLEDNumber(BYTE* pLEDNumber);
MK900_API BOOL SetLEDNumber(BYTE number);
// dwDataLength bounds what is read of data; 0 means "not given" (the
// structure's own size is read), as callers written before the check pass.
// On a family-4 device `data` is a GammaIndex word and two tables of its
// SamplesPerGroup 16-bit values; a length shorter than that is refused with
// 151.
MK900_API BOOL SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                                    DWORD* dwDataTransferred);
MK900_API BOOL SendEdgeData(EdgeData* edge, BYTE ScanMethod);
MK900_API BOOL ReadEdgeData(EdgeData* edge, BYTE ScanMethod);
MK900_API BOOL SendFinishCmd();
MK900_API BOOL ReadUltraSonicRawData(void* pBuffer, DWORD dwBufferSize);
MK900_API BOOL GetRawDataInfo(RawInfo* info);
MK900_API BOOL SendControlRawData(void* data, ULONGLONG value);
MK900_API BOOL SendRawDataControl(RawDataControl* control);
MK900_API BOOL ShadingCalibration(BYTE status);
MK900_API BOOL ReadFlashRAMInfo(FlashRAMInfo* info);
MK900_API BOOL ReadFlashRAMData(BYTE* data, DWORD dwSize, BYTE bFRType);
MK900_API BOOL WriteFlashRAMData(BYTE* data, DWORD dwSize, BYTE bFRType);
MK900_API BOOL MFPReadFlashRAMInfo(void* info);
MK900_API BOOL MFPReadFlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize);
MK900_API BOOL MFPWriteFlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize);
MK900_API BOOL ReadRawData(void* pBuffer, DWORD dwLength);
MK900_API BOOL GetLCD_String(char* String, BYTE* Length);
MK900_API BOOL SetLCD_String(char* String, BYTE Length);
MK900_API BOOL SetConvolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale);
MK900_API BOOL DetectFirmwareStatus(void* status);
MK900_API BOOL DownLoadFirmware(char* filename);
MK900_API BOOL SetControlPanelParm(BYTE Index, BYTE Value);
MK900_API BOOL GetControlPanelParm(BYTE Index, BYTE* value);
MK900_API BOOL SendAsicRegister(WORD Address, BYTE value);
MK900_API BOOL WriteAsicRegister(WORD Address, BYTE value);
MK900_API BOOL ReadAsicRegister(WORD Address, BYTE* value);
MK900_API BOOL GetFirmwareVersion(void* version);
// On a family-4 device FaxName receives the fax's name, up to 36 bytes
// without a terminator: the buffer must hold 36 bytes.
MK900_API BOOL ReadFaxImage(char* filenamepath, char* FaxName);
MK900_API BOOL SendFaxBoardData(WORD Type, DWORD Length, void* data);

// Fixed-answer exports.
MK900_API BOOL DoCalibration(BYTE Type, BYTE Mode, BYTE Bits);
MK900_API BOOL ResetScanner();
MK900_API BOOL SetPrintPortMode();
MK900_API BOOL SetBatchScanParameter();
MK900_API BOOL CheckPushButton(WORD* value);
MK900_API BOOL ResetPushButton();
