// The scanner classes: CQRMHALScannerBase, complete, and CQRMHALScanner,
// which the service creates (behind each COM object and as its own button
// poller). A scanner loads the low-level driver library from the root's
// system folder, binds its exports Control and Read, and turns IQRMHAL's
// methods into calls of them.
//
// Construction never fails: without the library (or with an export
// missing) the object exists and every operation that needs the library
// answers E_FAIL. Results 12 (library FALSE) and 170 (busy) are positive;
// see mk900/qrmhal.h.
//
// Calls arrive one at a time on the service's apartment thread, but a
// pumping wait inside the library lets another call run nested, so the
// object's lock is recursive. While the object's own LockScanner waits
// there, a nested call that would change what that lock works on (codes 14
// and 15, UnlockScanner) is refused with E_FAIL: it cannot wait behind the
// call it runs inside. The button thread reads the polling switch.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mk900/raster_transfer.h"
#include "platform/bstr.h"
#include "platform/com_ptr.h"
#include "platform/event.h"
#include "platform/file_mapping.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "service/client_buffer_quota.h"
#include "service/qrmhal_scanner_base.h"

class ResultShape;

// The library's exports.
using PFN_QRMLLDControl = BOOL (*)(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, BYTE* pIn,
                                   size_t stSizeIn, BYTE* pOut, size_t* pstOutBuffSize, BSTR* pstrResult);
using PFN_QRMLLDRead = BOOL (*)(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                                DWORD* pdwBoundary);

// The system's name of the low-level driver library.
inline constexpr char16_t kLLDName[] = u"MK900LD.dll";
// The file that serves a library the system names like "MK900LD.dll":
// "lib" + the name without its ".dll" + ".so".
std::string LibraryFileName(const std::u16string& system_name);

class CQRMHALScannerBase : public IQRMHALScannerBase {
 public:
  CQRMHALScannerBase(IHALScannerParent* parent, std::u16string symbolic_name, std::u16string lld_name,
                     std::u16string firmware_updater, bool service_scanner);
  ~CQRMHALScannerBase() override;

  HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
  HRESULT raw_UnlockScanner(LONG* lpStatus) override;
  HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
  HRESULT SessionStateChanged(DWORD dwEventType) override;
  DWORD ThreadProc() override;
  HRESULT CreateInConsoleSession(REFCLSID clsid, REFIID riid, void** ppv) override;
  bool IsFirmwareUpdateDue() override;
  LONG GetOwnerPID() override { return m_lOwnerPID; }
  IHALScannerParent* GetParent() override { return m_pParent; }
  bool IsCalibrationDue() override { return false; }
  void SetPollingEnabled(bool enabled) override { m_bPollingEnabled = enabled; }
  bool OpenForPolling() override;
  void CloseForPolling() override;
  void StartButtonThread() override;
  void StopButtonThread() override;
  DWORD GetDisableButtons(const std::u16string& model) override;
  bool GetExtendedSleepTime(const std::u16string& model, DWORD& extended, DWORD& maximum) override;
  bool IsTimedNotificationDue(const std::u16string& event_name, DWORD a, DWORD b) override;
  bool TestNamedEvent(const std::u16string& event_name) override;
  bool SignalNamedEvent(const std::u16string& event_name) override;

  // Deletes a scanner made with new. While a button thread that would not
  // end is still running it uses the object: the thread deletes it as it
  // ends instead.
  static void Delete(CQRMHALScannerBase* scanner);

  // False too once a button thread that would not end was left running:
  // the library stays loaded for that thread alone.
  bool LibraryLoaded() const { return m_pfnControl != nullptr && !m_bLibraryDropped; }
  bool IsOpened() const { return m_bOpened != FALSE; }

  // From any thread, when the client left while its Read may still run on
  // the apartment: the library's cancel of the read under way (which gets
  // past the read's hold on the device) and no further library read in that
  // Read, which then fails (E_ABORT when the cancel came between two library
  // reads). Nothing when no Read runs.
  void CancelRunningRead();
  bool IsLocked() const { return m_bLocked != FALSE; }
  // Whether the object holds the device's lock or is taking it; from any
  // thread.
  bool HoldsDevice() const { return m_bLocked || m_bLockRunning; }
  bool PollingEnabled() const { return m_bPollingEnabled; }

 protected:
  // The answer of one library Control call; the Result reply is owned.
  struct LLDReply {
    BOOL ok = FALSE;
    platform::Bstr result;
  };
  LLDReply CallLLD(void* handle, DWORD word, BSTR xml_in = nullptr, BSTR* xml_out = nullptr, void* in = nullptr,
                   size_t in_size = 0, void* out = nullptr, size_t* out_size = nullptr);
  // "/Result/ErrorCode" of a library reply; 0 when it does not parse or
  // has none.
  DWORD ReplyErrorCode(const platform::Bstr& reply);
  // A reply or output text for a log line: "NULL" when there is none.
  static const char16_t* ReplyText(BSTR text);
  bool TraceOn();
  bool DataTraceOn();
  bool ErrorLogOn();

  IHALScannerParent* m_pParent;
  LONG m_lOwnerPID = 0;
  // Written on the apartment, read by the polling thread (HoldsDevice).
  std::atomic<BOOL> m_bLocked{FALSE};
  // Set while the library's lock code of raw_LockScanner runs.
  std::atomic<bool> m_bLockRunning{false};
  std::atomic<bool> m_bPollingEnabled{true};
  std::recursive_mutex m_csScanner;
  // The client's buffers named by code 20, each counted against the user of
  // the client that named it.
  struct ClientMapping {
    platform::FileMapping mapping;
    ClientBufferTicket ticket;
  };
  std::map<std::u16string, ClientMapping> m_mapMMFiles;
  platform::Module m_hLLD;
  PFN_QRMLLDControl m_pfnControl = nullptr;
  PFN_QRMLLDRead m_pfnRead = nullptr;
  BOOL m_bOpened = FALSE;
  void* m_pvDevHandle = nullptr;
  std::atomic<bool> m_bThreadRunning{false};
  std::unique_ptr<platform::Thread> m_hButtonThread;
  platform::Event m_hThreadStopEvent;     // auto reset
  platform::Event m_hThreadStartedEvent;  // auto reset
  std::u16string m_strSymbolicName;
  std::u16string m_strLLDName;
  std::u16string m_strFirmwareUpdater;
  bool m_bServiceScanner;
  DWORD m_dwUpdaterProcess = 0;
  bool m_bSelfOpen = false;
  // The device handle of the Read under way (null when none runs), and
  // whether a cancel ended it (CancelRunningRead).
  std::mutex m_csRunningRead;
  void* m_pvReadingHandle = nullptr;
  std::atomic<bool> m_bReadCancelled{false};
  // The ring made by code 16, counted against the user of the client that
  // asked for it as code 20's buffers are.
  platform::ComPtr<IRasterBlocks> m_pRasterBlocks;
  ClientBufferTicket m_RasterBlocksTicket;
  // The client's buffers of the last Read, closed but still mapped, for the
  // next Read of the same lock owner: mapping a client's ring anew in every
  // Read would touch each of its pages for the first time again
  // (image_read.cpp). With them, the shape of the library results that Read
  // learned, so that the next Read's first result need not be parsed either.
  // Dropped when the scanner is unlocked or closed.
  struct KeptClientBuffer {
    std::u16string name;
    platform::ComPtr<IVBuffer> buffer;
  };
  struct KeptClientBuffers {
    LONG owner_pid = 0;
    KeptClientBuffer raster;
    KeptClientBuffer meta;
    std::shared_ptr<ResultShape> result_shape;
  };
  KeptClientBuffers m_keptBuffers;
  // The library while a button thread runs: the thread holds it too.
  std::shared_ptr<platform::Module> m_pThreadLibrary;
  std::atomic<bool> m_bLibraryDropped{false};
  // Shared with a button thread that was left running: which of the two,
  // the thread or the owner's Delete, comes last and deletes the object.
  struct DetachedThread {
    std::mutex mutex;
    bool ended = false;
    bool released = false;
  };
  std::shared_ptr<DetachedThread> m_pThreadHandoff;

 private:
  // One Read's transfer (image_read.cpp).
  friend class ImageRead;

  void LoadLibrary();
  void UnloadLibrary();
  // Ends the button thread after a wait that gave `wait_result`: joined
  // when it has ended, else left to end by itself (see the thread's file).
  // False when it was left running.
  bool EndButtonThread(DWORD wait_result);
  // Unlocks and closes what is still locked or open (code 15 and
  // destruction): E_FAIL when the close failed. A close the library refuses
  // because the handle is in use (a call on it is running) keeps the handle
  // and the open state.
  HRESULT Disconnect();
  // True, with an error line naming `operation`, when the object's
  // LockScanner is running (see above): the operation is then refused.
  bool RefusedDuringLock(const char16_t* operation);
  void ClearScanStateIfOwned();
  // The control codes the service serves itself or with more than one
  // library call (hal_control.cpp and the files beside it).
  HRESULT ControlLibraryCode(DWORD code, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  HRESULT ControlStatus(VARIANT* pvBufOut);
  HRESULT ControlOpen();
  HRESULT ControlAllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut);
  HRESULT ControlFreeRasterBlocks();
  HRESULT ControlAllocateVBuffer(BSTR strXMLIn);
  HRESULT ControlReleaseVBuffer(BSTR strXMLIn);
  HRESULT ControlPassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  HRESULT ControlProcessId(DWORD code, VARIANT* pvBufIn);
};

class CQRMHALScanner : public CQRMHALScannerBase {
 public:
  CQRMHALScanner(IHALScannerParent* parent, std::u16string symbolic_name, std::u16string lld_name,
                 std::u16string firmware_updater, bool service_scanner);

  // Polls the buttons of the scanner's own connection and announces
  // simplex presses to the button launcher.
  DWORD ThreadProc() override;
  bool IsFirmwareUpdateDue() override { return false; }

 private:
  // The thread's own connection to the device, opened while it has none;
  // false when it has none after this.
  bool OpenOwnConnection();
  // One poll under the library's lock; false when the lock failed.
  bool PollButtons(bool& pressed, bool& long_press, int& function);
  // Sets the launcher's events for a press; true when the function's event
  // exists.
  bool AnnounceButton(bool long_press, int function);

  // Whether the last open of the thread's connection failed and was said:
  // a run of failures is said once.
  bool m_bOpenFailureSaid = false;
};
