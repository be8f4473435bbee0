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

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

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

  // The bound exports; each is null while unbound.
  struct EntryPoints {
    PFN_SelectDevice SelectDevice = nullptr;
    PFN_InitializeDriver InitializeDriver = nullptr;
    PFN_InitializeScanner InitializeScanner = nullptr;
    PFN_TerminateDriver TerminateDriver = nullptr;
    PFN_StartScan StartScan = nullptr;
    PFN_ReadScan ReadScan = nullptr;
    PFN_StopScan StopScan = nullptr;
    PFN_SetScanParameter SetScanParameter = nullptr;
    PFN_SetGammaTable SetGammaTable = nullptr;
    PFN_GetScannerStatus GetScannerStatus = nullptr;
    PFN_GetScannerAbilityEx GetScannerAbilityEx = nullptr;
    PFN_SetPowerSaveTime SetPowerSaveTime = nullptr;
    PFN_InitialButton InitialButton = nullptr;
    PFN_ResetPushButton ResetPushButton = nullptr;
    PFN_ReadPushButton ReadPushButton = nullptr;
    PFN_ResetScanner ResetScanner = nullptr;
    PFN_ReadNVMData ReadNVMData = nullptr;
    PFN_WriteNVMData WriteNVMData = nullptr;
    PFN_SetNVRAMValue SetNVRAMValue = nullptr;
    PFN_ReadScanEx ReadScanEx = nullptr;
    PFN_GetADFStatus GetADFStatus = nullptr;
    PFN_GetBackgroundRaster GetBackgroundRaster = nullptr;
    PFN_DoCancel DoCancel = nullptr;
    PFN_TuneScanLength TuneScanLength = nullptr;
    PFN_GetScannerStatusEx GetScannerStatusEx = nullptr;
    PFN_LampOn LampOn = nullptr;
    PFN_LampOff LampOff = nullptr;
    PFN_SetPowerSavingTime SetPowerSavingTime = nullptr;
    PFN_SendPowerOffTime SendPowerOffTime = nullptr;
  };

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
  // Ends the page that a ReadImageData of another thread waits for, without
  // the binding's lock, which that read holds: the command driver's cancel
  // is made to overlap its read (it ends the device transfer in progress).
  // That read then fails as cancelled (31), also when the driver filled the
  // rest of its buffer as it does for a cancelled page. The caller keeps the
  // library loaded for the call (a device object with a read running holds
  // a reference). Nothing reaches the driver when DoCancel is not bound.
  void CancelRunningRead();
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
  // The next report of paper is ignored, and reports within the window
  // after now are suppressed (a job cancelled for lack of documents).
  void IgnoreNextPaper(DWORD suppression_window_ms);
  void ClearIgnoreNextPaper();
  // The inquiry block the device object keeps here.
  ScannerAbilityEx& InquiryBlock() { return m_InquiryBlock; }
  // The binding's lock, for a sequence of calls that must not be split.
  std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(m_Lock); }

 private:
  template <class F>
  bool Bind(F& slot, const char* name) {
    slot = m_Engine.function<std::remove_pointer_t<F>>(name);
    return slot != nullptr;
  }
  bool BindEntryPoints();
  // Selects and starts the device; the trimmed forms of the upper-case and
  // then of the path's own serial are tried when the first name is not found.
  BOOL StartEngine(const std::string& device_name, std::u16string_view path_serial);
  BOOL SelectWithTrimmedSerial(std::u16string_view serial);
  void FreeEngine();
  void ReleaseReference(BOOL force);
  BOOL FailNotLoaded();
  BOOL FailEngineCall();
  BOOL DiscardRemainingLines(DWORD size, DWORD lines_so_far);

  BYTE m_bIgnoreNextPaper = 0;
  int m_nRefCount = 0;
  BYTE m_bDeviceOption = 0;
  DWORD m_dwLastPaperTick = 0;
  DWORD m_dwSuppressionWindow = 1500;
  platform::Module m_Engine;
  BYTE m_bRearGamma = 0;
  std::filesystem::path m_SystemDir;  // read at each load: the root is the process's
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
  // Set by CancelRunningRead; taken by the read it cancels (cleared when a
  // page starts).
  std::atomic<bool> m_bRunningReadCancelled{false};
  mutable std::recursive_mutex m_Lock;

  EntryPoints m_Fn;
};

extern CCorvexOEM g_CorvexOEMScanner;
