// The engine family's device object over the command-driver binding
// (g_CorvexOEMScanner): open, lock, unlock, cancel, status, settings reset,
// session events, close, and the dispatcher of the device codes.
//
// States (m_ulStatus) and what each operation needs; a refusal gives 32775
// and leaves the state unchanged:
//   OpenScanner            0        -> 1
//   LockScanner            1        -> 2
//   UnlockScanner          2 to 5   -> 1 (a running scan is cancelled first)
//   CloseScanner           1 to 5   -> 0
//   CancelOperation        any; in 4 -> 2
//   ResetHardware          2
//   ResetCurrentSettings   1 or 2
#pragma once

#include <atomic>
#include <string>

#include "lld/corvex_oem.h"
#include "lld/engine_settings.h"
#include "lld/metadata_text.h"
#include "lld/qrm_base_lld.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace lld {

class CQRMCorvexOEMLLD : public CQRMBaseLLD {
 public:
  explicit CQRMCorvexOEMLLD(std::u16string device_path);
  // Stops the calibration thread first.
  ~CQRMCorvexOEMLLD() override;

  DWORD DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, const BYTE* pIn, size_t stSizeIn, BYTE* pOut,
                      size_t* pstOutBuffSize) override;

  // Binds the command driver and reads the configuration, holding the
  // semaphore only for that time.
  DWORD OpenScanner();
  // Input: {wait in milliseconds, options}, 4 or 8 bytes (little-endian
  // 32-bit words); options bit 0 set skips the configuration read, which only
  // the 8-byte form asks for.
  DWORD LockScanner(const BYTE* pIn, size_t stSizeIn);
  DWORD UnlockScanner();
  DWORD CancelOperation();
  // The cancel of a Read that runs on another thread (the registry lets it
  // past the Read's in-use mark): the page's transfers end and that Read
  // fails as cancelled; the state is the Read's to change.
  void CancelRunningRead();
  // The state; 0 while locked when the device is gone or the command driver
  // is not loaded.
  DWORD GetStatus();
  DWORD ResetCurrentSettings(BSTR* pstrXMLOut);
  // The full and the current settings document; 32770 when there is none.
  DWORD GetScannerSupportedString(BSTR* pstrXMLOut);
  DWORD GetScannerCurrentString(BSTR* pstrXMLOut);
  // States 1 and 2. The model's SetCurrent result (0 or 32780 when taken);
  // a changed sleep or power-off time is written to the device, under a
  // lock of its own (waiting up to 1500 ms) in state 1. A failed lock or
  // timer write gives its error and leaves the settings and the NVM copy as
  // they were.
  DWORD SetScannerCurrentString(BSTR strXMLIn);
  // The QRMScanner document (see control_documents.h), states 1 to 5. The
  // NVM block is read afresh while the scanner is locked, in state 1 under a
  // lock of its own when the scanner is free at once; else the process's
  // last block is used.
  DWORD GetScannerInfoString(BSTR* pstrXMLOut);
  // State 2. Input: the value 0 (32-bit; others give 32774); XML in: the
  // XPath of a counter of QRMScanner. Writes the NVM block with that counter
  // reset.
  DWORD ResetScannerCounter(BSTR strXMLIn, const BYTE* pIn, size_t stSizeIn);
  // State 2. XML in: the XPath of a control item of the supported settings;
  // input: the 32-bit value (lamp on when not 0).
  DWORD ExecControl(BSTR strXMLIn, const BYTE* pIn, size_t stSizeIn);
  // States 2 to 5. XML in: the XPath of a media sensor item of a feeder
  // source; output: 32-bit 1 when paper is present.
  DWORD PollSensor(BSTR strXMLIn, BYTE* pOut, size_t* pstOutBuffSize);
  // States 1 to 5. The Buttons document of the last button event.
  DWORD PollButtons(BSTR* pstrXMLOut);
  // State 2 with no calibration thread held: starts the calibration thread
  // and, once it runs, answers the start document and moves to state 5.
  DWORD StartCalibration(BSTR* pstrXMLOut);
  // States 2 and 5. Output: the 32-bit calibration state (4 bytes); XML out:
  // the status document. A finished calibration is collected and the state
  // goes back to 2; in state 2 the binding tells whether the scanner is
  // calibrated.
  DWORD GetCalibrationStatus(BYTE* pOut, size_t* pstOutBuffSize, BSTR* pstrXMLOut);
  // Input: one 32-bit event code; fewer than 4 bytes give 32773.
  DWORD SessionStateChanged(const BYTE* pIn, size_t stSizeIn);
  DWORD CloseScanner();

  // The text of a code that is not the library's own.
  std::u16string GetLastErrorString(DWORD code);

  // One block of whole image lines (scan_path.cpp). *size is the capacity on
  // entry and the bytes delivered on return; *boundary tells where the block
  // ends (1 inside an image, 2 after the front of a duplex sheet, 3 after a
  // sheet with a next one, 6 at the end of the job); *pstrMetaOut receives
  // the block's metadata document. The first read of a job prepares the
  // scan. A capacity below one line gives 32773 and changes nothing; any
  // other failure ends the job (boundary 6, size 0).
  DWORD Read(BYTE* buffer, size_t* size, BSTR* pstrMetaOut, DWORD* boundary) override;

 protected:
  // The configuration read (see scanner_config.cpp): the inquiry and NVM
  // blocks from the device, or with `from_device` false the process's last
  // ones, with nothing written to the device; the power timers kept in their
  // ranges; the settings model initialised; the serial number and firmware
  // texts taken. 0, the binding's last error, or 32770.
  DWORD GetScannerCfg(bool from_device);
  // The power-timer ranges into the process's configuration: bit 0 the
  // power-off range was found, bit 1 the sleep range.
  DWORD LoadPowerRanges();
  // Bits 9 and 11 of ScannerCapability3.
  static bool SupportsPowerOffTimer(const ScannerAbilityEx& inquiry);
  // DisablePowerOff of HKLM "software\halvorn", not 0.
  static bool ReadDisablePowerOff();
  // Asks the calibration thread to stop and collects it.
  void StopCalibrationThread();
  // Waits up to `wait_ms` for a held calibration thread to end and forgets
  // it; one that does not end by then is asked to stop and let go.
  void CollectCalibrationThread(DWORD wait_ms);
  DWORD CalibrationThread();
  BOOL LoadBinding(BOOL keep);
  // Reloads the command driver the binding was asked to reload.
  void ReloadBinding();
  // Logs "<operation> failed because m_ulStatus is <state>"; 32775.
  DWORD RefusedInState(const char16_t* operation);
  // The supported settings in `store` with `path` selected: 0; 32770 when
  // there is no document, 32774 when the path selects nothing.
  DWORD SeekSupported(MSXML6StoreSTL& store, const char16_t* operation, const std::u16string& path);
  // The error of a failed engine call: the binding's last error, or 32770
  // when the driver reported no status.
  DWORD EngineFailure() const;

  // Called by the first read of a job once the read passed its checks,
  // before the scan is prepared; does nothing here.
  virtual void StartingJob() {}
  // The start of a job: media check, window, gamma, trim lengths and the
  // background raster. 0 or the code that stops the job.
  DWORD PrepareScan();
  // The background raster of the window into `buffer` (*length bytes).
  DWORD ReadBackground(BYTE* buffer, DWORD* length);
  // The metadata document of one block (read_metadata.cpp): where the block
  // belongs, its format and the image's dimensions, from the template
  // resource and the current settings. False with *out null when it cannot
  // be built.
  bool GenerateMetaData(const ScanWindow& window, DWORD lines, bool end_of_image, BSTR* out,
                        const std::u16string& source_id);
  // The feeder's overscan applies to this scanner.
  static bool OverscanAbility();

  // What the metadata takes from the current settings for one source and
  // side: the IDs on the way to the current stream, its format values, bit
  // depth and frame corner (thousandths of an inch). Kept from block to
  // block while the current settings (their generation), source and side
  // stay the same.
  struct StreamDescription {
    // What it was read for: the current settings' generation (0 for none),
    // the source and the side.
    uint64_t settings = 0;
    std::u16string source_id, side;
    std::u16string ids[3];              // document source, image source, stream
    std::u16string pixels, interleave;  // interleave empty for SingleChannel
    int alignment = 0;
    std::u16string format_values[5];  // compression, line, pixel order, gender, bit order
    int bit_depth = 0;
    int left = 0, top = 0;
    // The template rendered with the above, and with PageWasBlank added.
    MetadataText text, blank;
  };
  // Reads the description from `current`, the model's tree of its current
  // settings of generation `settings`; false (with its log line) when the
  // settings lack any of it.
  bool ReadStreamDescription(MSXML6StoreSTL& current, uint64_t settings, const std::u16string& source_id,
                             const std::u16string& side, StreamDescription& out);
  // Renders the template with what `stream` gives, leaving the values of a
  // block open; false (with its log line) when the template cannot take them.
  // What it rendered for the same values is kept in the process.
  bool RenderMetadata(StreamDescription& stream);
  bool RenderTemplate(StreamDescription& stream);

  CCorvexOEM& m_CorvexScanner;
  CScannerSettings_CX_OEM m_Settings;
  platform::Event m_CalibrationStart;
  platform::Thread m_CalibrationThread;
  bool m_bCalibrationThreadHeld = false;
  // Written by the calibration thread, read by status queries.
  std::atomic<bool> m_bStopCalibration{false};
  std::atomic<DWORD> m_dwCalibrationState{0};
  std::atomic<BYTE> m_byCalibrationProgress{0};
  std::atomic<DWORD> m_dwCalibrationError{0};
  BYTE m_bBindingMode = 0;
  BYTE m_bRearGamma = 0;
  BYTE m_bReloadOnArrival = 0;
  BYTE m_bReloadOnDemand = 0;
  bool m_bLastPresence = true;
  bool m_bButtonIdFlag = false;
  BYTE m_bDeviceOption = 0;
  DWORD m_dwSuppressionWindow = 0;

  // Scan-path counters of the current job.
  DWORD m_dwImageCounter = 1;
  DWORD m_dwPageCounter = 1;
  DWORD m_dwFeederPageCounter = 0;
  DWORD m_dwRunCounter = 0;
  DWORD m_dwFrontLines = 0;
  DWORD m_dwBackLines = 0;
  bool m_bBackSide = false;
  bool m_bPaperPresent = false;
  bool m_bCancelled = false;
  // The largest block of one read: for colour modes, and for the others.
  DWORD m_dwReadLimitColor = 0x80000;
  DWORD m_dwReadLimitOther = 0x20000;
  StreamDescription m_LastStream;  // of the last metadata built; settings 0 when none

 private:
  // The read after the checks; a code other than 0, 68 and 69 is a failure
  // that ends the job.
  DWORD ReadBlock(BYTE* buffer, size_t* size, BSTR* pstrMetaOut);
  // The boundary of a block that ended (or not) a page, with the look for a
  // next sheet; 0 or the code that fails the read.
  DWORD SetBoundary(bool end_of_page, bool duplex, const ScanWindow& window);
  // The bytes one read asks for: the capacity cut to the mode's limit.
  DWORD BytesWanted(const ScanWindow& window, size_t capacity) const;
  // The binding's last error, or 32770 when it holds none.
  DWORD BindingError() const;
};

}  // namespace lld
