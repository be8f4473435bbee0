// The open request (control code 14): the first open creates the service's
// object by the class the request names and tells it this process's id;
// every open then forwards the request.
#include "client_log.h"
#include "common/xml_store.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/process.h"
#include "scanner_inproc.h"

HRESULT CQRMHALScannerInProc::Open(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  // One open at a time, so that two first opens make one service object.
  std::lock_guard open(open_lock_);
  MSXML6StoreSTL store;
  std::u16string text;
  if (!strXMLIn || !store.LoadFromString(strXMLIn) || !store.SeekRoot()) {
    inproc::LogError(*this, u"Couldn't seek to XML root");
    return E_FAIL;
  }
  GUID service_class{};
  if (!store.GetText(text) || FAILED(CLSIDFromString(text.c_str(), &service_class)) || text.empty()) {
    inproc::LogError(*this, u"Couldn't parse a CLSID from XML");
    return E_FAIL;
  }
  if (!Service()) {
    platform::ComPtr<IQRMHAL> created;
    HRESULT hr = CoCreateInstance(service_class, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, created.put_void());
    if (SUCCEEDED(hr)) {
      VARIANT pid;
      VARIANT none;
      VariantInit(&none);
      pid.vt = VT_UI4;
      pid.ulVal = platform::current_process_id();
      platform::Bstr reply;
      hr = created->Control(QRMHAL_CC_SET_PROCESS_ID, nullptr, reply.out(), &pid, &none);
      VariantClear(&none);
      // The reference stays also when the service refuses the id.
      std::lock_guard lock(object_lock_);
      m_service = created;
      m_serviceClass = service_class;
    }
    if (hr != S_OK) {
      inproc::LogError(*this, u"Couldn't CoCreate a \"%s\"", text.c_str());
      return hr;
    }
  }
  inproc::LogInfo(*this, u"HAL Service Opened - \"%s\"", text.c_str());
  return Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}
