// CMK900_Scanner: the MK900's hardware class for the button launcher
// (CLSID_Scanner_MK900, coclass Scanner_MK900). It serves IHardwareInterface
// over the command adapter CQL4QRMHAL, describes the model (names, button
// events, resolutions, image capabilities, pictures and the default
// record) and runs scans through the MK900's engine, CTWAINwrapOver.
//
// IHardwareInterface is the first base, so the interface pointer is the
// object pointer. The class can be aggregated (platform/aggregation.h).
// Each live object counts in the module's lock count.
#pragma once

#include "launcher/hardware_interface.h"
#include "platform/aggregation.h"
#include "ql4qrmhal.h"

// The record that GetDefaults hands out for the MK900.
_QLSCANINFO MK900DefaultRecord();

class CMK900_Scanner final : public IHardwareInterface, public CQL4QRMHAL, private platform::Aggregable {
 public:
  // The object map's creator: an aggregated object for a non-null `outer`
  // (which must then ask for IUnknown, else CLASS_E_NOAGGREGATION).
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return Aggregable::Create<CMK900_Scanner>(outer, riid, ppv);
  }

  // IUnknown, through the controlling unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IHardwareInterface
  HRESULT get_HasISISSupport(LONG* pVal) override;
  HRESULT get_FriendlyName(BSTR* pVal) override;
  HRESULT get_ISISDriverName(BSTR* pVal) override;
  HRESULT IsInstalled(LONG* Status) override;
  HRESULT get_EventCount(SHORT* pVal) override;
  HRESULT get_EventNames(BSTR* pVal) override;
  HRESULT get_SupportedResolutions(BSTR* pVal) override;
  HRESULT GetPresentation(ULONG index, IPicture** ppPicture) override;
  HRESULT GetInterface(GUID* pGuid) override;
  HRESULT GetDefaults(_QLSCANINFO** ppInfo) override;
  HRESULT ScanCommand(_QLSCANCOMMAND cmd, _QLSCANINFO* pInfo, _QLSTATUS* pStatus) override;
  HRESULT Scan(_QLSCANCOMMAND cmd, _QLSCANINFO* pInfo, LONG size, BYTE* buffer, LONG* pWritten) override;
  HRESULT GetLastError(LONG* pError, BSTR* pMessage) override;
  HRESULT get_HasMFButton(LONG* pVal) override;
  HRESULT get_SupportedImageCaps(BSTR* pVal) override;
  HRESULT get_ShortName(BSTR* pVal) override;
  HRESULT GetDevicePoperties(GUID* pGuid) override;

  // Makes the MK900's engine, CTWAINwrapOver, when there is none yet.
  _QLSTATUS Initialize(_QLSCANINFO* record) override;

 private:
  friend class platform::Aggregable;

  explicit CMK900_Scanner(IUnknown* outer);
  ~CMK900_Scanner() override;

  IUnknown* FindFace(REFIID riid) override;
};
