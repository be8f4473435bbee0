#include "scanner_inproc.h"

CQRMHALScannerInProc::CQRMHALScannerInProc() : CLogClientSet(kFeature) {}
CQRMHALScannerInProc::~CQRMHALScannerInProc() = default;

IQRMMemMgr* CQRMHALScannerInProc::GetMemMgr() { return nullptr; }
HRESULT CQRMHALScannerInProc::raw_LockScanner(LONG, LONG*, DWORD) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::raw_UnlockScanner(LONG*) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::raw_Read(BSTR, BSTR, LONG) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::raw_Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::Configure(ULONG, IUnknown*, uintptr_t, IUnknown*, BSTR) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::Produce(IUnknown*) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::CreateMMFile(BSTR, LONG) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::ReleaseMMFile(BSTR) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::raw_DLLPath(BSTR*) { return E_NOTIMPL; }
HRESULT CQRMHALScannerInProc::SendHALControl(ULONG, BSTR) { return E_NOTIMPL; }
