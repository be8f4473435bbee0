// CQRMHALScannerInProc: the scanner client inside the application's
// process. It holds one reference to the scanner service's IQRMHAL object
// (made by the open request, control code 14) and forwards the IQRMHAL
// operations to it after checks of its own; it answers the scanner-identity
// query (code 0) itself, and runs the module pipeline's Configure and
// Produce, the named-buffer requests and the plug-in path.
//
// It has no COM identity of its own: the in-process class derives from it
// and overrides every virtual operation below, so that the proxy's own
// inner calls (SendHALControl's raw_Control, Produce's raw_Read) go through
// the class's routing. The class calls the proxy's bodies (qualified) where
// its own scanner is to act.
//
// Concurrency: calls may come on several threads at once. `object_lock_`
// guards the fields (and the derived class's own): a caller copies what it
// needs under it (a counted reference, a flag) and calls the service
// outside it. Opens are serialised by `open_lock_` across the creation and
// the process-id code. LockScanner, UnlockScanner and the codes that change
// what they work on (14 open, 15 close) share `lock_section_`, so that one
// thread's close waits for another thread's running lock instead of running
// inside it in the service.
// No operation throws; a routed raw_Control may raise ComError (the
// derived class's partner calls), which SendHALControl catches.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/log_client.h"
#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "mk900/raster_transfer.h"
#include "platform/com_ptr.h"

class CQRMHALScannerInProc : public virtual CLogClientSet {
 public:
  static constexpr char16_t kFeature[] = u"CQRMHALScannerInProc Interface";
  // The size of the metadata buffer that Configure makes.
  static constexpr ULONGLONG kMetaBufferBytes = 0x100000;

  CQRMHALScannerInProc();
  ~CQRMHALScannerInProc() override;

  // The module-pipeline's memory manager of the object: none here; the
  // in-process class gives its IQRMMemMgr face.
  virtual IQRMMemMgr* GetMemMgr();
  virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout);
  virtual HRESULT raw_UnlockScanner(LONG* lpStatus);
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary);
  virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  virtual HRESULT Configure(ULONG flags, IUnknown* modPrecursor, uintptr_t context, IUnknown* host, BSTR strSettings);
  virtual HRESULT Produce(IUnknown* plData);
  virtual HRESULT CreateMMFile(BSTR strName, LONG lReqSize);
  virtual HRESULT ReleaseMMFile(BSTR strName);
  virtual HRESULT raw_DLLPath(BSTR* strDLLPath);

  // One control word through the object's own (routed) raw_Control, with
  // empty VARIANTs; an output text is logged as orphaned and freed.
  HRESULT SendHALControl(ULONG code, BSTR xml);

 protected:
  // Identity the in-process class fills in its constructor.
  std::u16string m_model;
  std::array<std::u16string, 10> m_serviceClasses;
  std::string m_moduleFile;    // this library's file
  std::string m_uiModuleFile;  // the configuration plug-in's file

  // The service and the host, each as a counted reference taken under the
  // object lock.
  platform::ComPtr<IQRMHAL> Service();
  platform::ComPtr<IQRMModuleHost> Host();
  // Stores host's IQRMModuleHost (null when absent) when it differs from
  // the stored one.
  void ReplaceHost(IUnknown* host);
  // Makes and allocates the metadata buffer when there is none yet; S_OK
  // when it exists afterwards.
  HRESULT EnsureMetaBuffer();

  std::mutex object_lock_;

 private:
  HRESULT Open(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  HRESULT Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  // The identity reply (code 0).
  std::u16string HALIDList() const;
  // Hands the metadata the service wrote for the last Read to the payload.
  HRESULT HandOnMetadata(IVBuffer& meta, IRasterBlocks& blocks, IRasterBlock* block);

  std::mutex lock_section_;
  std::mutex open_lock_;
  std::atomic<bool> m_locked{false};  // written under lock_section_
  // Guarded by object_lock_.
  platform::ComPtr<IQRMHAL> m_service;
  platform::ComPtr<IVBuffer> m_metaBuffer;
  platform::ComPtr<IQRMModuleHost> m_host;
  GUID m_serviceClass{};
};
