// CScanner: the command driver's scanner object, one per process, made by the
// factory GetScannerObject for the selected device and reached by every export
// of the C API through its virtual operations. The model-family variants derive
// from it (CR2 for family 1) and replace some operations; besides those, what
// they may use is the protected subclass surface below. The data-in procedure
// reaches ReadFromScanner, ReadContFromScanner and GetReadBlockSize, and the
// pre-page sequence GetBackgroundImage, through the virtual table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/data_types.h"
#include "cmddriver/gamma_tables.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/job/job_progress.h"
#include "cmddriver/job/line_carry.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/job/scaled_conversion.h"
#include "cmddriver/job/stages.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/records.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scan_plan.h"
#include "platform/file.h"
#include "platform/types.h"

class CIoObject;

namespace cmddriver {
// Thrown by the CScanner constructor when its locks cannot be made; the
// factory catches it and reports `code`.
struct ScannerConstructionError {
  DWORD code;
};
namespace testing {
class ScannerPeer;
}  // namespace testing
}  // namespace cmddriver

class CScanner {
 public:
  CScanner();
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  // Virtual operations, in the order of the class's table.
  virtual ~CScanner();
  virtual BOOL Initialize_Driver();
  virtual BOOL Initialize_Scanner();
  virtual BOOL Terminate_Driver();
  virtual BOOL Get_Scanner_Ability(ScannerAbility* ability, BYTE index);
  virtual BOOL Get_Scanner_AbilityEx(ScannerAbilityEx* ability, BYTE index);
  virtual BOOL Read_UltraSonic_Raw_Data(void* pBuffer, DWORD dwBufferSize);
  virtual BOOL Set_Scan_Parameter(ScanParam* param);
  virtual BOOL Get_Light_Status(BYTE* status);
  virtual BOOL Lamp_On(BYTE on);
  virtual BOOL Set_Power_Save_Time(WORD minutes);
  virtual BOOL Detect_Other_Accessories(BYTE* buffer, WORD size);
  virtual BOOL Get_ADF_Status(BYTE* pStatus);
  virtual BOOL Set_Speed_Mode(BYTE Mode);
  virtual BOOL General_Operation(BYTE Op, WORD Tag, DWORD DataType, WORD wDataCount, void* pBuffer);
  virtual BOOL Send_UltraSonic_Concern_Area(void* area);
  virtual BOOL Manage_Intelligent_MultiFeed_Data(BYTE Mode, DWORD Size, BYTE* data);
  virtual BOOL Reset_Intelligent_MultiFeed_Data();
  virtual BOOL Send_2D_Convolution_Filter(BYTE Enable, void* pFilterArray);
  virtual BOOL Start_Scan_Job();
  virtual BOOL End_Scan_Job();
  virtual BOOL Set_Gamma_Table(BYTE* table, BYTE Color, WORD Size);
  virtual BOOL Set_Gamma_16Bit_Table(WORD* table, BYTE Color, WORD Size);
  virtual BOOL Do_Calibration(BYTE Type, BYTE Mode, BYTE Bits);
  virtual BOOL Switch_Strip(WORD color);
  virtual BOOL Tune_Scan_Length(WORD Direction, WORD line, BYTE portion);
  virtual BOOL Get_Background_Raster(BYTE* buffer, DWORD dwLength);
  virtual BOOL Start_Scan();
  virtual BOOL Read_Scan_Ex(ReadScanExParam* param);
  virtual BOOL Read_Scan_Ex2(ReadScanEx2Param* param);
  virtual BOOL Stop_Scan();
  virtual BOOL Do_Cancel();
  virtual BOOL Get_LED_Number(BYTE* pLEDNumber);
  virtual BOOL Set_LED_Number(BYTE number);
  virtual BOOL Read_NVM_Data(NvmData* data);
  virtual BOOL Write_NVM_Data(NvmData* data, WORD dtq);
  virtual BOOL Initialize_NVM(void* init);
  virtual BOOL Test_NVM();
  virtual BOOL Set_NVRAM_Value(void* data, DWORD bufSize, WORD wTag);
  virtual BOOL Read_Endorser_NVM_Data(void* data);
  virtual BOOL Send_Finish_Cmd();
  virtual BOOL Get_Raw_Data_Info(RawInfo* info);
  virtual BOOL Send_Edge_Data(EdgeData* edge, BYTE ScanMethod);
  virtual BOOL Read_Edge_Data(EdgeData* edge, BYTE ScanMethod);
  virtual BOOL Set_Member_Of_Structure(DWORD enuStructureTag, DWORD enuMemberTag, void* data, DWORD dwDataLength,
                                       DWORD* dwDataTransferred);
  virtual BOOL Send_Control_Raw_Data(void* data, ULONGLONG value);
  virtual BOOL Send_Raw_Data_Control(RawDataControl* control);
  virtual BOOL Shading_Calibration(BYTE status);
  virtual BOOL Read_FlashRAM_Info(FlashRAMInfo* info);
  virtual BOOL Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType);
  virtual BOOL Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType);
  virtual BOOL Read_Raw_Data(void* pBuffer, DWORD dwLength);
  virtual BOOL MFP_Read_FlashRAMInfo(void* info);
  virtual BOOL MFP_Read_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize);
  virtual BOOL MFP_Write_FlashRAMData(DWORD dwAddress, void* pBuffer, DWORD dwSize);
  virtual BOOL Send_Fax_Board_Data(WORD Type, DWORD Length, void* data);
  virtual BOOL Read_Push_Button(ButtonStatus* status);
  virtual BOOL Initial_Button(ButtonStatus* status);
  virtual BOOL Read_Backup_Data(BYTE* pData, DWORD dwSize);
  virtual BOOL Read_Backup_Info(BackupInfo* info);
  virtual BOOL Send_Backup_Data_FinishedEvent(DWORD dwData);
  virtual BOOL Read_Lcd_Information(PanelInfo* info);
  virtual BOOL Send_App_list_And_CheckSum(WORD totalsizes, void* list);
  virtual BOOL Send_App_list_Key();
  virtual BOOL Send_App_List(DWORD checksum);
  virtual BOOL Read_App_List(DWORD* checksum);
  virtual BOOL Get_LCD_String(char* String, BYTE* Length);
  virtual BOOL Set_LCD_String(char* String, BYTE Length);
  virtual BOOL Send_Asic_Register(WORD Address, BYTE value);
  virtual BOOL Read_Asic_Register(WORD Address, BYTE* value);
  virtual BOOL Detect_Firmware_Status(void* status);
  virtual BOOL Set_ControlPanel_Parm(BYTE Index, BYTE Value);
  virtual BOOL Get_ControlPanel_Parm(BYTE Index, BYTE* value);
  virtual BOOL Set_Color_Matrix(void* matrix);
  virtual BOOL Set_Convolution(BYTE a, BYTE b, BYTE c, BYTE d, BYTE e, BYTE Scale);
  virtual BOOL Get_Firmware_Version(void* version);
  virtual BOOL Read_Fax_Image(char* filenamepath, char* FaxName);
  virtual BOOL Download_Firmware(char* filename);
  virtual DWORD GetReadBlockSize(DWORD bytesPerLine);
  virtual BOOL GetBackgroundImage();
  virtual BOOL GetBackgroundImageByScan();
  virtual DWORD ReadFromScanner();
  virtual DWORD ReadContFromScanner();
  // Whether this class's page readers deliver both sides of a one-pass
  // duplex sheet of the device record `fw` (`continuous`: from the job's one
  // stream). The core's readers take a sheet whose sides the device
  // interleaves; Set_Scan_Parameter refuses the others (the MK900 with its
  // feeder among them: its sides come one after the other) with
  // kErrNotSupported rather than hand out an empty or a mixed page.
  virtual bool ReadsOnePassDuplex(const ScanParam& fw, bool continuous) const;

  // The value the status exports report: the current page's error while an
  // application job runs, else gErrorCode.
  DWORD Get_Current_Error() const;
  // The parameters in force ask each read for both sides of a duplex sheet:
  // a read record then needs its rear buffer as well as its front one.
  bool ReadsBothSides() const;

  // The caller's StartScan and StopScan (the export frame's): Start_Scan and
  // Stop_Scan, except after a read of a continuous job that has already
  // stopped the page it ended and started the next. Then the caller's stop
  // of the ended page and its start of the next change nothing and answer
  // what the read's own stop and start answered.
  BOOL StartScanForCaller();
  BOOL StopScanForCaller();

  // The factory: refreshes pSelectedDevice from the device list and returns the
  // one scanner object of the process, creating it for the selected device's
  // family when there is none. Null when the object cannot be made.
  static CScanner* GetScannerObject();
  // Deletes the factory's object; nothing when there is none.
  static void ReleaseScannerObject();

 private:
  // The scan job's progress event: every producer step signals it, every
  // poll of the job waits on it with its time-out as the upper bound.
  cmddriver::JobProgress m_Progress;
  // The storage of the scan job and its stages (their names on the surface
  // below refer to them).
  cmddriver::PageStore m_Store;
  cmddriver::Stages m_Stages{m_Progress};

 protected:
  // ==== The subclass surface ==============================================
  // What the scanner classes of the device families use besides the virtual
  // operations: these names stay. A later change may give a field's storage
  // to another class; the name then stays here as a member, a reference or
  // a one-line accessor. Everything private below is the core's own.

  // ---- Shared operations ----
  // The shared answer of operations a class does not serve: gErrorCode 123, FALSE.
  static BOOL NotSupported();
  // The access-control bracket of one device exchange, entered with the
  // operation's name and left when it goes out of scope. It refuses (false)
  // with gErrorCode 150 while the device is not available, and with 129
  // without a transport; without an access control it grants at once.
  class AccessScope {
   public:
    AccessScope(CScanner& scanner, const char* name);
    explicit operator bool() const { return granted_; }

   private:
    std::optional<CAccessCtrl::Scope> bracket_;
    bool granted_ = false;
  };
  // The device is busy with a scan job whose pages the application has not all read.
  bool InJobState() const;
  // The start of Set_Scan_Parameter: TRUE (logged, its class's name in
  // `prefix`) while the job keeps its parameters, in the job state or on a
  // duplex job's rear page; FALSE (116) without a record; else nothing, the
  // ADF switch set from the new record and the last job's resampler lines
  // freed.
  std::optional<BOOL> StartParameters(const ScanParam* param, const char* prefix);
  // The application job is a duplex job and the current page is a rear page.
  bool IsDuplexRearPage() const;
  // The device keeps an NVM block.
  bool HasNvm() const { return inquiry_has_nvm(m_Inquiry); }
  // Starts the conversion configuration of a new parameter record afresh:
  // no host conversion (bScaled, bResize, bHostDropout, bHostLineart,
  // bHostHalftone, bYCCOutput, bJPEGColor), no mode padded
  // (m_PaddedWidth), the record's own SCAN switches off (bScanCmdFlag,
  // bContinuousScan) and a cancel left from before forgotten (bCancel).
  // bYCC (the speed mode's request), bParamChanged, scaleVar and
  // m_ResizeLines are not touched. Set_Scan_Parameter calls it once the
  // lamp, job and paper checks have passed, so a refused call keeps the
  // previous state; a class that replaces Set_Scan_Parameter whole calls it
  // likewise and then fills the fields.
  void ClearConversionState();
  // What a plan of `request` is made from, as the object stands now (the
  // inquiry as the class's initialisation left it).
  cmddriver::ScanPlanInput PlanInput(const ScanParam& request) const;
  // Applies a plan (cmddriver/scan_plan.h) to the conversion configuration
  // and the job's switches, starting with ClearConversionState: a record
  // refused by its checks changes nothing; a plan refused later leaves what
  // it had decided (the scanner keeps that much, as the next call compares
  // with it); the page rules' fields (wSavedLineNum, wSavedLength,
  // b3passDuplex, bBatchScan) are taken from complete plans only.
  void ApplyScanPlan(cmddriver::ScanPlan plan);
  // The lamp check of Set_Scan_Parameter: TRUE when the lamp is ready; a
  // lamp that is off is switched on, and the call fails with 164 while it
  // is not ready (or with the status read's error).
  BOOL CheckLampReady();
  // The feeder, paper and accessory checks of Set_Scan_Parameter: a feeder
  // method needs the feeder's status (where the device reports it) and paper
  // (one exchange under the access control), the transparency method its
  // accessory (Detect_Other_Accessories); gErrorCode 188, 105 or 107.
  BOOL CheckPaperAndAccessories(const ScanParam& param);
  // Bytes per line, the 32-bit line count and length of a record.
  static DWORD BytesPerLine(const ScanParam& param) { return cmddriver::bytes_per_line(param); }
  static DWORD LineCount(const ScanParam& param) { return cmddriver::line_count(param); }
  static DWORD LengthOf(const ScanParam& param) { return cmddriver::length_of(param); }
  static void SetLineCount(ScanParam& param, DWORD lines) { cmddriver::set_line_count(param, lines); }

  // ---- The device and what it told ----
  CIoObject* m_pIoObject = nullptr;
  struct AccessCtrlDeleter {
    void operator()(CAccessCtrl* access) const;  // releases the mutex, then frees
  };
  std::unique_ptr<CAccessCtrl, AccessCtrlDeleter> m_pAccCtrl;
  MachineQuirks m_Quirks;
  InquiryData m_Inquiry{};
  PixelBounds PixelBoundTable{};
  // Copies of the last ability records.
  std::unique_ptr<ScannerAbility> m_pAbility;
  std::unique_ptr<ScannerAbilityEx> m_pAbilityEx;

  // ---- Scan parameters: the application's record and the device record ----
  std::unique_ptr<ScanParam> m_pAPparam;
  std::unique_ptr<ScanParam> pFWparam;

  // ---- Job state ----
  // Words that the job's threads and the caller's thread share are atomic;
  // the others belong to the caller's thread.
  BOOL bInAPJobState = FALSE;
  std::atomic<DWORD> bInDriverJobState{FALSE};
  std::atomic<DWORD> bCancel{FALSE};
  BOOL b3passDuplex = FALSE;
  BOOL bADFScan = FALSE;
  BOOL bContinuousScan = FALSE;
  BOOL bScanCmdFlag = FALSE;  // ExtScanParam bit 14 (with bit 15): the alternative SCAN form
  BOOL bBatchScan = FALSE;
  BOOL& bUseDisk = m_Store.useDisk;
  BOOL bStartScanFailed = FALSE;
  WORD wPixelBound = 0;
  // The device record's line count and length as Set_Scan_Parameter left
  // them; the job's end puts them back.
  WORD wSavedLineNum = 0;
  WORD wSavedLength = 0;

  // ---- The conversion configuration ----
  // Any Set_Scan_Parameter fills it (after ClearConversionState); the stages
  // and the spool read take it when the job's first page starts.
  // The scaling record (rates, the pixel and line counts of both records, a
  // scaled page's progress per side) and the padding of the application's
  // scan modes: cmddriver/scan_plan.h.
  using ScaleVar = cmddriver::ScaleVar;
  using PaddedWidth = cmddriver::PaddedWidth;
  ScaleVar scaleVar;
  BOOL bScaled = FALSE;
  BOOL bResize = FALSE;
  BOOL bHostDropout = FALSE;
  BOOL bHostLineart = FALSE;
  BOOL bHostHalftone = FALSE;
  BOOL bYCC = FALSE;
  BOOL bYCCOutput = FALSE;
  BOOL bJPEGColor = FALSE;
  BOOL bParamChanged = FALSE;
  // Every offered application scan mode has a padding entry.
  static constexpr size_t kApScanModes = cmddriver::kApScanModes;
  PaddedWidth m_PaddedWidth[kApScanModes] = {};
  // The resampler's saved source lines of a scaled job, per side.
  std::vector<BYTE> m_ResizeLines[2];

  // ---- The page ring and the job's threads ----
  // The ring of page headers, the pages read and handed out, and the blocks
  // per ring (batch: up to 64). The page store is built when the job's first
  // page starts and torn down at its end.
  std::unique_ptr<ImageHeader[]>& pImageHeader = m_Store.headers;
  std::atomic<LONG> dwIOPage{0};
  std::atomic<LONG> dwIOPageIndex{0};
  std::atomic<LONG> dwAPPage{-2};
  std::atomic<LONG> dwAPPageIndex{-2};
  DWORD& dwMaxPage = m_Store.maxPages;
  ThreadParam m_ThreadParam[kThreadIdCount];
  std::unique_ptr<BufferPageSet> (&m_BufferPageSet)[kStageCount] = m_Store.sets;
  std::atomic<DWORD> (&ThreadState)[kStageCount] = m_Stages.state;
  HMUTEX (&ThreadMutex)[kThreadIdCount] = m_Stages.threadMutex;
  HMUTEX (&ThreadStateMutex)[kStageCount] = m_Stages.stateMutex;
  HCOND (&ThreadStateCondVar)[kStageCount] = m_Stages.stateCond;
  // The data-in procedure (one page per ReadFromScanner, or per
  // ReadContFromScanner in a continuous scan) and the pre-page device
  // command sequence it runs; TRUE when every step succeeded.
  DWORD MultiThreadProc();
  // The data-in procedure of a batch job: pages read ahead without waiting
  // for Start_Scan, each after its page headers are free and its rings
  // have room (cmddriver/src/job/batch_scan.cpp).
  DWORD BatchScanProc();
  BOOL DoDriverJob();
  // The start of a continuous job's stream: the pre-page sequence, RESERVE
  // and the one SCAN; true once the pre-page sequence ran (the unit is then
  // released at the job's end). A failure ends the first page with its
  // error and the job's reading.
  bool StartContinuousScan();
  // Ends the current page(s) with gErrorCode (123 when 0) and the job's
  // reading, after a read procedure that returned 0.
  void EndUnreadPage();
  // The opening steps the data-in procedures share, under the name `who`:
  // the job's access control (refused: the first page ends with 150 and
  // false comes back), the job state (not in a batch job, whose pages set
  // it), the unit's reservation and a continuous job's SCAN (*started: the
  // unit is to be released at the end). A batch job does the device steps
  // under the data-in thread's mutex.
  bool OpenDataIn(const char* who, bool batch, bool* started);
  // The closing steps: the stream's and the unit's release, with
  // `freeCarry` the current page's carried-over data freed, the job state
  // cleared and the access control left.
  void CloseDataIn(const char* who, bool started, bool freeCarry);
  // Runs a data-in procedure's page loop `pages` between the opening and
  // the closing steps (these also when a reader throws; a batch job's
  // headers keep their carried-over data); false when the job's access
  // control refused and nothing ran.
  bool RunDataIn(const char* who, bool batch, const std::function<void()>& pages);
  // Reads the next page: of the continuous stream, or with a SCAN of its own.
  DWORD ReadOnePage();
  // A batch job's wait (on the job's progress, at the latest after the poll
  // interval) until the page headers the next page uses are free.
  void AwaitFreePageHeaders();
  // Where the device's next `n` bytes of a side can be read so that
  // StoreImageData keeps them without a copy: the ring's write position when
  // its block has the room (memory mode), else null.
  BYTE* StoreTarget(DWORD n, BYTE rear);
  BYTE StoreImageData(const BYTE* data, DWORD n, BYTE rear);
  // A block the store could not keep: marks the page's error and stops its read.
  void StoreFailed(ImageHeader& page, DWORD* ret);
  BOOL AddNewBufferPage(BufferPageSet* bs);
  // Sets a stage's state under its state mutex and signals its condition.
  void SetThreadState(WORD wID, DWORD state) { m_Stages.SetState(wID, state); }
  // The same, only while the stage is in state `from` (a stage never leaves
  // EXIT on its own); false when it was in another state.
  BOOL SetThreadStateFrom(WORD wID, DWORD from, DWORD to) { return m_Stages.SetStateFrom(wID, from, to); }
  // After a page the device side read (its page count already moved on), a
  // running data-in thread waits for the next Start_Scan, unless that start
  // has already come: Stop_Scan stops waiting for the page once the count
  // moved on, so the application may start the next page before this thread
  // gets here, and Start_Scan only moves on a thread that already waits.
  void DataInWaitsForNextStart() {
    m_Stages.SetStateFrom(THREADID_DATAIN, THREADSTATE_AVAIL, THREADSTATE_WAIT,
                          [this] { return dwAPPage >= dwIOPage; });
  }
  // Signals the job's progress event.
  void NotifyProgress() { m_Progress.signal(); }
  // Waits while busy() holds, looking again at each progress signal and at
  // the latest every poll_ms.
  template <typename Busy>
  void WaitWhile(DWORD poll_ms, Busy busy) {
    m_Progress.wait_while(poll_ms, busy);
  }
  // Cancels the job's page: every wait of the job sees bCancel, and a device
  // transfer of the page in progress ends.
  void CancelPage();
  // Locks and unlocks a thread's ThreadMutex: returns once that thread's
  // running step under the mutex is over. `who` names the log lines.
  void LockBarrier(WORD wID, const char* who);
  // Sets the front or rear pad colour from the middle of a line of `pixels`
  // pixels in the device record's layout; nothing with 0 pixels.
  void CalcPadValue(BYTE* line, WORD pixels, BYTE rear);

  // ---- The page readers' shared steps ----
  // A reader's log lines: its indent and its name ("ReadContFromScanner").
  struct ReaderName {
    const char* indent;
    const char* name;
    const char* sep = ".";  // between the name and the READ's own lines (Error, EOP)
  };
  // What one image READ of a page gave.
  struct BlockRead {
    DWORD ret = 1;         // 0: the page failed
    DWORD stored = 0;      // bytes of the block that belong to the page
    bool pageEnd = false;  // the device ended the page in this block
    DWORD eopCount = 0;    // the end of page's valid count
    DWORD code = 0;        // gErrorCode of a failed READ
  };
  // Reads `transfer` image bytes into `data` for the page whose ring entries
  // are `front` and `rear`: a failed READ gives both entries its code as
  // RecordReadError does; an end of page (184, 189) keeps its valid count (one
  // line of `bpl` bytes when 0) and ends the page; a multifeed inside the
  // page (187) keeps the block and fails the page unless
  // `continueOnMultifeed`; any other code stores nothing and fails the page;
  // a READ the job's cancel ended stores nothing.
  BlockRead ReadImageBlock(BYTE* data, DWORD transfer, DWORD bpl, ImageHeader& front, ImageHeader& rear,
                           bool continueOnMultifeed, const ReaderName& who);
  // A failed READ's code for the page whose ring entries are `front` and
  // `rear` (the same entry when one side is read): an entry takes it while
  // its own is 0 or 184, so that the first real error of the page stays.
  // With `pastMultifeed` (a job that reads on after a multifeed, and a READ
  // after the one that failed with it) an error other than an end of page
  // or a multifeed also replaces the multifeed, which is not the page's
  // failure there, so that it is reported; a READ that fails right after
  // the multifeed's is the unit's stop at it (a unit that ended the page
  // there refuses the next READ), and the multifeed stays. A multifeed in a
  // READ that carries both sides marks one event of the sheet
  // (bSheetMultifeed), reported once.
  void RecordReadError(ImageHeader& front, ImageHeader& rear, DWORD code, bool pastMultifeed);
  // The data-in thread's last READ failed with a multifeed.
  bool m_ReadAfterMultifeed = false;
  // Stores n bytes of `page` on `side` and counts them in dwEffective and,
  // until the page reached its multifeed, in dwB4Multifeed; the multifeed is
  // reached once the page's error is 187 or 189. A store that fails ends the
  // page (StoreFailed).
  void StoreCounted(ImageHeader& page, const BYTE* data, DWORD n, BYTE side, DWORD* ret);
  // Stores `valid` bytes of a two-sided block whose sides come in chunks of
  // `chunk` bytes, front chunk first (a short last pair holds half of the
  // rest for each side), each side at most up to `saveLimit` bytes (0: no
  // limit); both entries count their half, and the multifeed marks follow
  // the front's error as StoreCounted's do.
  void StoreInterlaced(ImageHeader& front, ImageHeader& rear, const BYTE* data, DWORD valid, DWORD chunk,
                       ULONGLONG saveLimit, DWORD* ret);
  // The page's media check, `times` in a row (three in the SCAN form); the
  // paper status of the last into *paper; false when one fails.
  bool CheckMedia(BYTE* paper, int times);
  // Appends a block to a raw dump (level 8); above level 10 the first line
  // carries 0x96 and, at an end of page within the block, above level 9 the
  // line that ends at the valid count is zeroed, in the dump only.
  void DumpBlock(const char* name, const BYTE* data, DWORD transfer, DWORD bpl, const BlockRead& block);
  // The page's closing steps: `step` ring entries further (the index wraps
  // after the last entry), and the reader's state: EXIT (the job's reading
  // is over) or, unless the job batch-scans, WAIT for the next Start_Scan.
  void AdvanceIOPage(LONG step, const ReaderName& who);
  void SetReaderState(bool exit, const ReaderName& who);
  // After a page that did not end the reading: whether the page count is
  // reached or the SCAN form reads one page.
  bool PageRulesEndReading(const ReaderName& who);
  // The job's READ buffer, at least `size` bytes; null (gErrorCode 152) when
  // it cannot be had.
  BYTE* TransferBuffer(DWORD size);
  // A spool file holds one page: the page a reader starts begins at its start.
  void RestartPageSpool();

  // ---- What the object keeps for the next job ----
  // The kept background: all front lines, then (duplex) all rear lines, with
  // the geometry it was read in. A size of 0 means no background.
  std::vector<BYTE> m_Background;
  DWORD dwBackgroundSize = 0;
  DWORD dwBackgroundLines = 0;  // lines per side
  DWORD dwBackgroundPix = 0;    // pixels per line
  DWORD dwBackgroundBPL = 0;    // bytes per line
  // 2-D convolution coefficients and their enable flag.
  BYTE m_Convolution[12] = {};
  BOOL m_bConvolutionEnabled = FALSE;
  // The last raw-data control record of the application (zero until the first).
  RawDataControl m_RawDataControl{};
  // Last carriage position in steps.
  DWORD m_LastCarriagePosition = 0;
  // Scan-length tunings the next job sends: SEND data type, qualifier and the
  // two line values big-endian.
  struct ScanLengthTuning {
    BYTE DataType;
    WORD Dtq;
    BYTE Value[4];
  };
  ScanLengthTuning m_Tuning[2] = {{kDataTypeTuningFirst, 0, {}}, {kDataTypeTuningSecond, 0, {}}};
  // Gamma: the job's tables and pad colours, the device table format, its
  // three default tables and the six software tables.
  cmddriver::GammaTables m_Gamma;
  GammaFormat m_GammaFormat;
  std::vector<BYTE> m_DefaultGamma[3];
  std::vector<BYTE> m_SoftwareGamma;

 private:
  // ==== The core's own ====================================================
  // The tests' view of the object's state.
  friend class cmddriver::testing::ScannerPeer;
  // Makes `scanner` the process's scanner object in place of the factory's
  // (released first), for the peer to install a class of the tests.
  static void InstallScannerObject(std::unique_ptr<CScanner> scanner);

  // Releases the job's resources; with bEndUpAll also the device and the records.
  void ClearResources(BOOL bEndUpAll);
  // Quirks and INQUIRY data of the selected device.
  BOOL SetMachineConfiguration();
  // Ability records from the kept INQUIRY data (with the NVM model name and
  // the accessory status where the device asks for them).
  BOOL InquiryToAbility(ScannerAbility* ability, const InquiryData& inquiry);
  BOOL InquiryToAbilityEx(ScannerAbilityEx* ability, const InquiryData& inquiry);
  // Makes and initialises the access control on the selected device's path,
  // replacing an earlier one; FALSE when its mutex cannot be made.
  BOOL CreateAccessCtrl();
  // Releases and frees the access control.
  void DestroyAccessCtrl();
  // Destroys the constructor's two mutexes and condition event.
  void DestroyObjectLocks();
  // Both scan-length tunings back to their data types without data.
  void ResetTuning();

  // ---- Scan job: page store ----
  BOOL CreateThreadAndEvent();
  BOOL InitThread();
  // Ends the job's threads (waking any that wait) and frees the store, its
  // locks and the spool files.
  void ClearThreadAndEvent();
  // Whether the job was cancelled when its reader ended the reading (-1: the
  // reader did not end it); the data-in thread's own, for the stream's
  // release, so that the job's end racing the thread's last steps does not
  // turn a finished stream into a cancelled one.
  int m_ReaderExitCancelled = -1;
  // The unit holds the sheet of a three-pass front page, turned over for its
  // rear pass (the data-in thread's own): a job whose reading ends before
  // that pass cancels the feed, so that the next job starts with the next
  // sheet.
  bool m_RearPassHeld = false;
  // The application side's source stage (S).
  WORD SourceStage() const { return m_ThreadParam[THREADID_APREAD].wSrcID; }

  // ---- Scan job: worker threads ----
  // The indent of the job threads' log lines.
  static constexpr const char* kIndent = "        ";
  // What the stages of the starting job work with.
  cmddriver::Stages::Job StageJob();

  // ---- Scan job: host conversions of a scaled job ----
  // Shared by the resize stage (memory mode) and the spool read (disk mode);
  // the job's first page starts them with what the conversion configuration
  // asks for.
  cmddriver::ScaledConversion::Setup ScaledSetup();

  // ---- Scan job: application read ----
  // The dump of the bytes handed out for page `page`: its file name, and the
  // debug level that writes it.
  struct ApDumpName {
    static constexpr DWORD kLevel = 9;
    explicit ApDumpName(LONG page);
    char text[32];
  };
  // Appends what read R handed out to the page's dump files: the front
  // buffer's bytes, and a two-sided read's rear bytes to the next page's.
  void DumpHandedOut(const ReadScanEx2Param& R) const;
  // Whether a continuous job's read that gave `result` and `status` ends the
  // page: it ended the page, or failed with an error that ends it (any
  // other than a multifeed the job reads on through).
  bool ReadEndsContinuousPage(BOOL result, BYTE status) const;
  // After such a read: stops the page and, while the job goes on, starts the
  // next at once, keeping the answers for the caller's own stop and start;
  // at the job's end clears the status's "more" bit.
  void TurnContinuousPage(BYTE* status);
  // What a continuous job's read that turned the page answered for its stop
  // and start, owed to the caller's own StopScan and StartScan that follow.
  struct TurnedPage {
    bool stopOwed = false;
    bool startOwed = false;
    BOOL stopResult = TRUE;
    BOOL startResult = TRUE;
    DWORD stopError = 0;  // gErrorCode as each left it
    DWORD startError = 0;
  };
  TurnedPage m_TurnedPage;
  BOOL APReadFromMemory(ReadScanEx2Param* R);
  // The end of page evaluation on header X for source S: TRUE when it ends
  // the application's page (status and result updated). With `holdEnd`
  // (one side of a read of both sides) a clean end (SideEndsCleanly) ends
  // X's side alone: TRUE, and the page goes on.
  BOOL EvaluatePageEnd(ImageHeader& X, WORD S, BYTE* status, BOOL* result, DWORD* jpegLength, bool holdEnd);
  // Bytes available for S on header X, waiting on the job's progress while S
  // still works on the page; 0 when the page (or with `holdEnd` its side)
  // ended or the job was cancelled. Without `evaluateEnd` (a caller that
  // holds data to hand out first) 0 as soon as S has finished the page and
  // nothing is available, the end left to a later look.
  DWORD AwaitPageData(ImageHeader& X, WORD S, BYTE* status, BOOL* result, DWORD* jpegLength, const char* who,
                      bool holdEnd = false, bool evaluateEnd = true);
  // Copies n bytes out of a ring from its read block on, taking dwByteLeft down.
  void TakeFromRing(BufferPage*& readPage, BYTE* destination, DWORD n);
  // Reports X's multifeed once, as a FALSE result, when `out` bytes of the
  // page have reached the data before it.
  void ReportMultifeed(ImageHeader& X, WORD S, DWORD out, BOOL* result);
  // What one application read reports of its page: one multifeed event per
  // read (another that the read reaches is deferred to the next read, and
  // the page's end waits for it), and the page error it returns FALSE with,
  // set again in gErrorCode as the read returns (the device side's thread
  // sets gErrorCode as well).
  struct ReadReports {
    ImageHeader* sides[2] = {};       // the read's page, and the rear of a read of both sides
    ImageHeader* deferred = nullptr;  // a multifeed reached after the read had reported one
    ImageHeader* owedPage = nullptr;  // a side whose error ended the page after the read had reported one
    DWORD code = 0;                   // the page error reported
    bool multifeed = false;           // the read reported a multifeed
  };
  ReadReports m_ReadReports;
  // Starts the reports of a read of R: reports what an earlier read of the
  // page deferred (its result into `result`), an owed error with bit 0 of
  // the status clear.
  void BeginReadReports(ReadScanEx2Param* R, BOOL* result);
  // Ends them: a page end that a deferred multifeed's report has to precede
  // is taken back (the next read reports it and ends the page again), and
  // gErrorCode is the reported code again when the read failed.
  void EndReadReports(ReadScanEx2Param* R, BOOL result);
  // Reports X's multifeed now (once, also for the other side of a sheet
  // event), or defers it when this read reported one already.
  void ReportMultifeedEvent(ImageHeader& X, BOOL* result);
  // Reports a page error as the read's FALSE result.
  void ReportPageError(DWORD code, BOOL* result);
  // The read takes both sides of a one-pass duplex sheet.
  bool ReadsBothSides(const ReadScanEx2Param* R) const;
  // A side that ended with `error` ends cleanly, so that a read of both
  // sides holds it while the other side goes on: no error, the end of page,
  // or a multifeed in a job that reads on after one.
  bool SideEndsCleanly(DWORD error) const;
  // The page the application reads is the rear side of a three-pass duplex
  // sheet: the device sent it last line first, and it is read bottom-up.
  bool ThreePassRearPage() const;
  // Bytes of one line of the page as the application side holds it: the
  // device's width where the mode is padded, the pair of a YCC output.
  DWORD ApSourceLineBytes() const;
  // The bottom-up read of such a page from the rings: lines of `lineBytes`
  // from the last on (SkipToLastLine put the read position there). A line
  // the request cannot take whole is kept in the carry and its rest goes to
  // the next read, so that any request size gets the page's bytes.
  BOOL APFlipReadFromMemory(ReadScanEx2Param* R, DWORD lineBytes);
  BOOL APReadFromSpool(ReadScanEx2Param* R);
  // The read of a page whose lines the device scanned wider than the
  // application's (`srcBpl` bytes, of which the first or last `dstBpl` are
  // the application's): whole lines through the page's read, their padding
  // dropped; a request that ends within a line gets that line's first
  // part, and the next reads its rest.
  BOOL ReadPaddedLines(ReadScanEx2Param* R, DWORD dstBpl, DWORD srcBpl);
  // Fills the caller's buffers past the read's bytes up to its request with
  // the pad colour (the rear colour on a rear page read alone, and in a rear
  // buffer).
  void PadRestOfRequest(ReadScanEx2Param* R);
  // A read of a job whose page was cancelled: it hands out nothing and says
  // that nothing more comes; a page the device aborted fails with the abort.
  BOOL ReadCancelledJob(ReadScanEx2Param* R);
  // The page's read of its source: from the spool file, bottom-up for a
  // three-pass rear page, else from the rings.
  BOOL ReadFromSource(ReadScanEx2Param* R, DWORD srcBpl);
  // Refills spool buffer `slot` (0 front, 1 the rear of a two-sided read)
  // from the page at `pageIndex`, read from the rear spool file and
  // converted with the rear side's state when `rearFile`: `request` bytes of
  // the file at most, laid out as pixel RGB with `pack` and converted for a
  // scaled job. *held receives the bytes the buffer then holds. `holdEnd`
  // as for AwaitPageData.
  BOOL FillSpoolBuffer(ReadScanEx2Param* R, int slot, DWORD pageIndex, BOOL rearFile, bool pack, DWORD request,
                       DWORD* held, bool holdEnd);
  BOOL APReadFromDisk(BYTE* buffer, DWORD n, DWORD* read, BYTE* status, DWORD* jpegLength, DWORD pageIndex, BOOL rear,
                      bool holdEnd = false);
  // Fills n bytes with the front or rear pad colour; `offset` is where the
  // first byte lies in its page (or any count of the same remainder), so
  // that a pad within a page keeps in step with the page's pixels.
  void DoPadding(BYTE* buffer, DWORD n, BOOL rear, DWORD offset = 0);

  // ---- Scan parameters and job control ----
  // The job's gamma tables take the device's table format when it changed.
  void SyncGammaFormat() {
    const GammaFormat current = m_Gamma.format();
    if (current.wTableSize != m_GammaFormat.wTableSize || current.wEntryWidth != m_GammaFormat.wEntryWidth) {
      m_Gamma.SetFormat(m_GammaFormat);
    }
  }
  // The device record, one log line per field (first page of a job).
  void DumpDeviceParameters() const;
  // Every page ring the application side reads back at its first block.
  void RestartPageBuffers(bool duplex);
  // Moves the application's read position to the start of the page's last
  // line (the flipped read of a three-pass rear page starts there).
  void SkipToLastLine(LONG index);

  // ---- Background image ----
  // Decides whether the job's first page reads the background (InitThread,
  // feeder jobs), and signals BGCond when the application asked for
  // background lines that no page will read.
  void DecideBackground();
  // The synthetic background: the strip colour's fill, black with the black
  // background quirk, else white.
  void FillDriverBackground(BYTE* buffer, DWORD dwLength);
  // The kept background lines in the application's geometry.
  void FitBackground(BYTE* buffer, DWORD dwLength);
  // BGCond is m_hObjectCond: signalled when the data-in thread's pre-scan
  // sequence or the data-in procedure ends, waited on by Get_Background_Raster.
  HCOND& BGCond() { return m_hObjectCond; }

  // Ultrasonic concern areas, kConcernAreaSize bytes per sensor.
  static constexpr size_t kConcernAreaSize = 8;
  std::vector<BYTE> m_ConcernAreas;
  // The application's page has ended; reads take no data.
  BOOL bAPPageEnd = FALSE;
  BOOL bBackground = FALSE;
  BOOL bTransferBoth = FALSE;
  // Disk mode: the spool buffers of the application's read and their read
  // state (the spool files are the page store's).
  std::vector<BYTE> m_SpoolBuffer[2];
  DWORD dwSpoolBufferSize = 0;
  DWORD dwSpoolHeld = 0;
  DWORD dwSpoolReadOffset = 0;
  // Per-job scratch buffers of the data path: the device READ buffer, the
  // padded read's source lines (front, rear), the disk-mode chunk of device
  // lines a scaled job converts from (front, rear; sized by InitThread), and
  // the layout conversion's line.
  std::vector<BYTE> m_TransferBuffer;
  std::vector<BYTE> m_PadScratch[2];
  std::vector<BYTE> m_ChunkScratch[2];
  std::vector<BYTE> m_LineScratch;
  // The line of the flipped read that a request took in part, and the
  // lines (front, rear) of a padded read that a request took in part, each
  // without its padding. A page's start forgets them.
  cmddriver::LineCarry m_FlipCarry;
  cmddriver::LineCarry m_PadCarry[2];
  WORD wStripColor = 0;
  // Object locks of the scan job.
  HMUTEX m_hObjectMutex[2] = {};
  HCOND m_hObjectCond = nullptr;
  // Colour conversion matrix (luminance, red difference, blue difference),
  // and × 1024 as sent before a YCbCr page.
  double m_ColorMatrix[3][3] = {};
  LONG m_ColorMatrixFixed[3][3] = {};
  // JPEG quantisation tables: luminance, then chrominance.
  BYTE JPEGQuantTables[128] = {};
  // Seconds since 1970 of the last "warming up" report; 0 when none.
  int64_t m_LastLampOnTime = 0;
  // Per-job state of a scaled job's host conversions, which the resize
  // stage or, in disk mode, the spool read runs.
  cmddriver::ScaledConversion m_Scaled;
  // Work buffers of the background delivery: the gathered lines, the
  // left-trimmed front lines and the layout conversion's line.
  std::vector<BYTE> m_BackgroundWork;
  std::vector<BYTE> m_BackgroundTrim;
  std::vector<BYTE> m_BackgroundLine;
};

// Family-1 scanner class; serves the MK900.
class CR2 : public CScanner {
 public:
  CR2();
  DWORD ReadContFromScanner() override;
};
