// The binding of the command driver library: one process-wide object,
// g_CorvexOEMScanner, that loads libMK900.so from the system root's system
// folder (by its full path, never through the library search path) when the
// first device is opened, binds 29 of its exports by name (18 required, 11
// optional), keeps it loaded while device objects use it, and wraps the
// engine calls with the bookkeeping the device objects rely on: the window
// of the current job, the lines delivered, the driver's last status as a
// driver status code and as this library's result code, and their texts.
//
// The command driver keeps process-wide state without a lock of its own, and
// a button poll may run without the per-scanner semaphore, so every engine
// call and every load and unload runs under the binding's recursive lock.
// Device objects may take the lock themselves (Hold) around a sequence that
// must not be split; the device registry's lock may be held while this one
// is taken, never the reverse.
//
// Operations that need the library fail with the last LLD error 0x8000 while
// it is not loaded; every failed engine call runs UpdateLastError. Only C++
// exceptions raised inside ReadPushButton are caught (a crash inside the
// driver cannot be caught on Linux).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "cmddriver/records.h"
#include "common/log_client.h"
#include "lld/scan_window.h"
#include "platform/module.h"
#include "platform/types.h"

// The driver status codes UpdateLastError derives (the values 2000 to 2033,
// 3101 and the fallback) that the binding itself tests or sets.
inline constexpr DWORD kDriverStatusOk = 0;
inline constexpr DWORD kDriverStatusNoConnection = 2019;
inline constexpr DWORD kDriverStatusButtonFailure = 2023;
inline constexpr DWORD kDriverStatusUnknown = 2999;

// The library's result codes the binding gives itself.
inline constexpr DWORD kLLDErrorNone = 0;
inline constexpr DWORD kLLDErrorWrongParameter = 15;
inline constexpr DWORD kLLDErrorCanceled = 31;
inline constexpr DWORD kLLDErrorNoConnection = 0x8000;

class CCorvexOEM : public virtual CLogClientSet {
 public:
  // The 29 entry points, with the signatures of the command driver's C API.
  // Required:
  using PFN_SelectDevice = BOOL (*)(const char* name);
  using PFN_InitializeDriver = BOOL (*)();
  using PFN_InitializeScanner = BOOL (*)();
  using PFN_TerminateDriver = BOOL (*)();
  using PFN_StartScan = BOOL (*)();
  using PFN_ReadScan = BOOL (*)(void* unused, BYTE* buffer, DWORD bytes);
  using PFN_StopScan = BOOL (*)();
  using PFN_SetScanParameter = BOOL (*)(ScanParam* param);
  using PFN_SetGammaTable = BOOL (*)(BYTE* table, BYTE channel, WORD size);
  using PFN_GetScannerStatus = BOOL (*)(BYTE* p1, BYTE* p2, BYTE* p3, BYTE* status);
  using PFN_GetScannerAbilityEx = BOOL (*)(ScannerAbilityEx* ability);
  using PFN_SetPowerSaveTime = BOOL (*)(WORD minutes);
  using PFN_InitialButton = BOOL (*)(ButtonStatus* status);
  using PFN_ResetPushButton = BOOL (*)();
  using PFN_ReadPushButton = BOOL (*)(ButtonStatus* status);
  using PFN_ResetScanner = BOOL (*)();
  using PFN_ReadNVMData = BOOL (*)(NvmData* data);
  using PFN_WriteNVMData = BOOL (*)(NvmData* data);
  // Optional:
  using PFN_SetNVRAMValue = BOOL (*)(void* data, DWORD size, WORD tag);
  using PFN_ReadScanEx = BOOL (*)(ReadScanExParam* param);
  using PFN_GetADFStatus = BOOL (*)(BYTE* status);
  using PFN_GetBackgroundRaster = BOOL (*)(BYTE* buffer, DWORD length);
  using PFN_DoCancel = BOOL (*)();
  using PFN_TuneScanLength = BOOL (*)(WORD direction, WORD lines, BYTE portion);
  using PFN_GetScannerStatusEx = BOOL (*)(void* p1, void* p2, void* p3, DWORD* status);
  using PFN_LampOn = BOOL (*)();
  using PFN_LampOff = BOOL (*)();
  using PFN_SetPowerSavingTime = BOOL (*)(WORD minutes);
  using PFN_SendPowerOffTime = BOOL (*)(WORD minutes);

  // The command driver's file in the system folder.
  static constexpr char16_t kEngineFileName[] = u"libMK900.so";

  CCorvexOEM();
  ~CCorvexOEM() override;

  // Loading. The device object passes mode 0 (the plain binding) always;
  // `spare` is kept for the caller. With `keep` the reference count is the
  // same afterwards whatever happened (on-demand reloads).
  BOOL LoadLLD(std::u16string_view device_path, std::u16string_view engine_file, DWORD vendor_id, DWORD product_id,
               BYTE mode, BYTE rear_gamma, BYTE spare, BOOL keep);
  // One release; the last (or a forced one) terminates the driver and frees
  // the library. A forced release keeps the reference count.
  BOOL UnloadLLD(BOOL force);
  // Loads the library afresh when it is loaded; the counts are kept.
  BOOL ReloadLLD(std::u16string_view device_path, std::u16string_view engine_file, DWORD vendor_id, DWORD product_id,
                 BYTE mode, BYTE rear_gamma, BYTE spare);
  // Counts one open of a device object; FALSE (0x8000) when not loaded.
  BOOL Initialize();
  // Takes back one open (never below 0; at 0 the buttons are initialised
  // anew at the next poll). When the library is not loaded, the last LLD
  // error becomes 0x8000.
  void ReleaseOpen();

  // Engine operations.
  BOOL Inquiry(ScannerAbilityEx* block);
  BOOL ReadNVRAM(NvmData* block);
  BOOL SendNVRAM(NvmData* record);
  BOOL SendScanParameter(const ScanWindow& window);
  BOOL SendGammaTables(BYTE* red, BYTE* green, BYTE* blue, WORD size, BYTE front);
  BOOL TuneScanLength(WORD direction, WORD lines, BYTE portion);
  BOOL ReadImageData(BYTE* buffer, DWORD bytes_wanted, DWORD* bytes_delivered, DWORD* lines_so_far, BYTE* end_of_page,
                     BYTE* cancelled);
  BOOL ReleaseUnit();
  BOOL ReadADFStatus(BYTE* status);
  BOOL GetPaperStatus(BYTE extended, BYTE* present);
  BOOL SetLamp(BYTE on);
  BOOL ReadBackgroundRaster(BYTE* buffer, DWORD* length);
  // The plain binding keeps no calibration files: TRUE, `calibrated` unwritten.
  BOOL IsCalibrated(BYTE* calibrated);
  BOOL InitButtons();
  BOOL ResetButtons();
  BOOL PollButtons(ButtonStatus* status);
  BOOL SendPowerSavingTime(WORD minutes);
  BOOL SetPowerOffTimer(WORD minutes);
  BOOL CloseEngineDevice();

  // Status and error vocabulary.
  BOOL UpdateLastError();
  static DWORD MapStatusByte(BYTE status);
  static DWORD MapDriverCode(DWORD driver_status);
  static const char16_t* GetEngineErrorText(DWORD lld_error);

  // State the device object reads and sets.
  bool IsLoaded() const;
  DWORD GetLastLLDError() const;
  void SetLastLLDError(DWORD error);
  DWORD GetDriverStatus() const;
  int GetReferenceCount() const;
  int GetOpenCount() const;
  void SetReloadPending();
  bool IsReloadPending() const;
  void ClearPageStarted();
  void SetDeviceOptions(BYTE option_switch, DWORD suppression_window_ms);
  // The inquiry block the device object keeps here.
  ScannerAbilityEx& InquiryBlock() { return m_InquiryBlock; }
  // The binding's lock, for a sequence of calls that must not be split.
  std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(m_Lock); }

 private:
  struct EntryPoint;
  static const EntryPoint kRequired[];
  static const EntryPoint kOptional[];

  bool BindEntryPoints();
  void ClearEntryPoints();
  BOOL StartEngine(const std::string& device_name);
  BOOL SelectWithTrimmedSerial(std::u16string_view serial);
  void FreeEngine();
  void ReleaseReference(BOOL force);
  BOOL FailNotLoaded();
  BOOL FailEngineCall();
  BOOL DiscardRemainingLines(DWORD size, DWORD lines_so_far);
  BOOL EndPage(BOOL read_ok, BYTE* end_of_page);

  BYTE m_bIgnoreNextPaper = 0;
  int m_nRefCount = 0;
  BYTE m_bDeviceOption = 0;
  DWORD m_dwLastPaperTick = 0;
  DWORD m_dwSuppressionWindow = 1500;
  platform::Module m_Engine;
  BYTE m_bRearGamma = 0;
  std::filesystem::path m_SystemDir;
  std::u16string m_strEngineFile;
  int m_nOpenCount = 0;
  BYTE m_bReloadPending = 0;
  std::u16string m_strSerial;
  DWORD m_dwVendorId = 0;
  DWORD m_dwProductId = 0;
  BYTE m_bMode = 0;
  BYTE m_bSpare = 0;
  std::u16string m_strDevicePath;
  DWORD m_dwDriverStatus = kDriverStatusOk;
  DWORD m_dwLastLLDError = kLLDErrorNone;
  BYTE m_bPageStarted = 0;
  BYTE m_bButtonsInitialised = 0;
  ScanWindow m_Window{};
  ScannerAbilityEx m_InquiryBlock{};
  DWORD m_dwLinesDelivered = 0;
  mutable std::recursive_mutex m_Lock;

  PFN_SelectDevice m_pfnSelectDevice = nullptr;
  PFN_InitializeDriver m_pfnInitializeDriver = nullptr;
  PFN_InitializeScanner m_pfnInitializeScanner = nullptr;
  PFN_TerminateDriver m_pfnTerminateDriver = nullptr;
  PFN_StartScan m_pfnStartScan = nullptr;
  PFN_ReadScan m_pfnReadScan = nullptr;
  PFN_StopScan m_pfnStopScan = nullptr;
  PFN_SetScanParameter m_pfnSetScanParameter = nullptr;
  PFN_SetGammaTable m_pfnSetGammaTable = nullptr;
  PFN_GetScannerStatus m_pfnGetScannerStatus = nullptr;
  PFN_GetScannerAbilityEx m_pfnGetScannerAbilityEx = nullptr;
  PFN_SetPowerSaveTime m_pfnSetPowerSaveTime = nullptr;
  PFN_InitialButton m_pfnInitialButton = nullptr;
  PFN_ResetPushButton m_pfnResetPushButton = nullptr;
  PFN_ReadPushButton m_pfnReadPushButton = nullptr;
  PFN_ResetScanner m_pfnResetScanner = nullptr;
  PFN_ReadNVMData m_pfnReadNVMData = nullptr;
  PFN_WriteNVMData m_pfnWriteNVMData = nullptr;
  PFN_SetNVRAMValue m_pfnSetNVRAMValue = nullptr;
  PFN_ReadScanEx m_pfnReadScanEx = nullptr;
  PFN_GetADFStatus m_pfnGetADFStatus = nullptr;
  PFN_GetBackgroundRaster m_pfnGetBackgroundRaster = nullptr;
  PFN_DoCancel m_pfnDoCancel = nullptr;
  PFN_TuneScanLength m_pfnTuneScanLength = nullptr;
  PFN_GetScannerStatusEx m_pfnGetScannerStatusEx = nullptr;
  PFN_LampOn m_pfnLampOn = nullptr;
  PFN_LampOff m_pfnLampOff = nullptr;
  PFN_SetPowerSavingTime m_pfnSetPowerSavingTime = nullptr;
  PFN_SendPowerOffTime m_pfnSendPowerOffTime = nullptr;
};

extern CCorvexOEM g_CorvexOEMScanner;
