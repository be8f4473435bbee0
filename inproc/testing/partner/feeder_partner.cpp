/*
 * Implements a scripted scanner partner as one COM object with IQRMHAL, IQRMModule and IQRMMemMgr
 * faces, for exercising the in-process class's routing. An open request picks an Instance by the
 * service class text. Until then, and after a close, every other call returns E_UNEXPECTED. Each
 * call reads the instance's Behaviour, which can script a failure per operation name, plus status,
 * button, sheets and document variant. Each call appends one line to the instance's record. The
 * current settings, page format and progress are shared across calls under mutex_.
 */
#include "feeder_partner.h"

#include <string>

#include "call_record.h"
#include "common/xml_store.h"
#include "documents.h"
#include "platform/wide_string.h"

namespace feeder_partner {

// A count of live FeederPartner objects, raised in the constructor and lowered in the destructor.
std::atomic<long>& live_objects();

namespace {

// These face names fill the face column of each record line.
constexpr char kHal[] = "IQRMHAL";
constexpr char kModule[] = "IQRMModule";
constexpr char kMemMgr[] = "IQRMMemMgr";

// Result codes: a request the stand-in cannot serve, a scripted failure of
// Produce, no sheet left.
constexpr int kNotSupported = 32774;
constexpr LONG kFeederFailure = 32777;
constexpr LONG kNoDocuments = 7;

std::u16string number(unsigned long value) { return platform::to_utf16(std::to_string(value)); }

// Ownership of the new BSTR passes to the caller; a null out pointer writes nothing.
void set_text(BSTR* out, const std::u16string& text) {
  if (out) *out = platform::Bstr(text).detach();
}

// Any previous content is cleared before the type is set, so a VARIANT that held a string is freed
// first.
void set_long(VARIANT* out, LONG value) {
  if (!out) return;
  VariantClear(out);
  out->vt = VT_I4;
  out->lVal = value;
}

// The status word in the caller's VARIANT, keeping its type where it is a
// 32-bit one.
void set_status(VARIANT* out, DWORD status) {
  // For example, the VT_I4 VARIANT that PaperLoaded-style callers pass stays VT_I4, while an empty
  // one becomes VT_UI4.
  if (!out) return;
  if (out->vt == VT_I4) {
    out->lVal = static_cast<LONG>(status);
    return;
  }
  VariantClear(out);
  out->vt = VT_UI4;
  out->ulVal = status;
}

// Unlike the proxy's list, this one has a single entry with ID 0 and no padding.
std::u16string id_list(const Instance& instance) {
  return u"<HALIDList ScannerModel=\"" + instance.model() + u"\"><HALGUID ID=\"0\">" + instance.service_class() +
         u"</HALGUID></HALIDList>";
}

std::u16string button_report(DWORD button) {
  // Button 0 reports only an Event. Button 3, for example, gives Button ID "3" with an XPath
  // selecting Item ID "Button3".
  if (button == 0) return u"<Buttons><Event Function=\"1\"/></Buttons>";
  return u"<Buttons><Button ID=\"" + number(button) + u"\"><Event Function=\"1\">Short</Event><XPath><![CDATA[" +
         u"/Scanner/Buttons/List/Item[@ID=\"Button" + number(button) + u"\"]]]></XPath></Button></Buttons>";
}

}  // namespace

FeederPartner::FeederPartner() { ++live_objects(); }

FeederPartner::~FeederPartner() { --live_objects(); }

HRESULT FeederPartner::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown and IDispatch both map to the IQRMHAL face. Every success adds a reference, and
  // failure nulls *ppv.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMHAL) {
    *ppv = static_cast<IQRMHAL*>(this);
  } else if (riid == IID_IQRMModule) {
    *ppv = static_cast<IQRMModule*>(this);
  } else if (riid == IID_IQRMMemMgr) {
    *ppv = static_cast<IQRMMemMgr*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG FeederPartner::AddRef() { return ++references_; }

ULONG FeederPartner::Release() {
  // The count is kept in a local before delete, so nothing of the object is read after it is
  // freed.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT FeederPartner::GetTypeInfoCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}

// GetTypeInfoCount reports zero type infos, so no index is ever found.
HRESULT FeederPartner::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

std::optional<Instance> FeederPartner::OpenInstance() {
  // The instance is copied under the mutex. A concurrent close only affects later calls, not one
  // already running.
  const std::lock_guard lock(mutex_);
  return instance_;
}

HRESULT FeederPartner::LockScanner(LONG lPID, LONG* lpStatus, DWORD) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  const Behaviour behaviour = instance->behaviour();
  const HRESULT hr = behaviour.failure("lock").value_or(S_OK);
  // The scripted lock status is written even when a lock failure is scripted. The in-process class
  // hands that status to its caller when the partner lock fails.
  if (lpStatus) *lpStatus = static_cast<LONG>(behaviour.lock_status);
  record_call(instance->key_name(), kHal, "LockScanner", std::nullopt, number(static_cast<unsigned long>(lPID)), hr);
  return hr;
}

HRESULT FeederPartner::UnlockScanner(LONG* lpStatus) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  const HRESULT hr = instance->behaviour().failure("unlock").value_or(S_OK);
  if (lpStatus) *lpStatus = 0;
  record_call(instance->key_name(), kHal, "UnlockScanner", std::nullopt, u"", hr);
  return hr;
}

HRESULT FeederPartner::Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  const std::u16string input = std::u16string(platform::bstr_view(strMMRasterName)) + u" " +
                               std::u16string(platform::bstr_view(strMMMetaData)) + u" " +
                               number(static_cast<unsigned long>(lSessionBoundary));
  // Read writes nothing and always succeeds once an instance is open; it only records the names
  // and the boundary.
  record_call(instance->key_name(), kHal, "Read", std::nullopt, input, S_OK);
  return S_OK;
}

HRESULT FeederPartner::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT*, VARIANT* pvBufOut) {
  // The open request is handled before the instance check, because it is what makes one.
  if (QRMHALIsStandard(lCC) && QRMHALCode(lCC) == QRMHAL_CC_OPEN) return Open(strXMLIn);
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  // The failure key is "control" plus the decimal code, so a close is scripted under "control15".
  // Non-standard words use their code field the same way.
  const std::string operation = "control" + std::to_string(QRMHALCode(lCC));
  const std::optional<HRESULT> failure = instance->behaviour().failure(operation);
  const HRESULT hr = failure ? *failure : Answer(*instance, lCC, strXMLIn, strXMLOut, pvBufOut);
  // A close is still recorded, because the instance copy was taken before Answer reset it.
  record_call(instance->key_name(), kHal, "Control", lCC, platform::bstr_view(strXMLIn), hr);
  return hr;
}

HRESULT FeederPartner::Open(BSTR strXMLIn) {
  MSXML6StoreSTL store;
  std::u16string service_class;
  const std::u16string request(platform::bstr_view(strXMLIn));
  // The service class is the root's text. An unreadable request leaves it empty, and
  // Instance::find decides on that.
  if (store.LoadFromString(request.c_str()) && store.SeekRoot()) store.GetText(service_class);
  store.Close();
  const std::optional<Instance> instance = Instance::find(service_class);
  // An unknown class returns E_FAIL without any record line, since no instance names the record
  // file.
  if (!instance) return E_FAIL;
  const HRESULT hr = instance->behaviour().failure("open").value_or(S_OK);
  // A scripted open failure is recorded, but no instance is stored, so later calls keep getting
  // E_UNEXPECTED. A successful open while one is already open replaces it.
  if (hr == S_OK) {
    const std::lock_guard lock(mutex_);
    instance_ = instance;
  }
  record_call(instance->key_name(), kHal, "Control", QRMHAL_CC_OPEN, request, hr);
  return hr;
}

HRESULT FeederPartner::Answer(const Instance& instance, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufOut) {
  // Non-standard words succeed without writing any output.
  if (!QRMHALIsStandard(lCC)) return S_OK;
  const Behaviour behaviour = instance.behaviour();
  switch (QRMHALCode(lCC)) {
    case QRMHAL_CC_GET_SCANNERS: set_text(strXMLOut, id_list(instance)); return S_OK;
    case QRMHAL_CC_STATUS: set_status(pvBufOut, behaviour.status); return S_OK;
    case QRMHAL_CC_POLL_SENSOR: return PollSensor(instance, strXMLIn, strXMLOut, pvBufOut);
    case QRMHAL_CC_RESET_SETTINGS: {
      const std::lock_guard lock(mutex_);
      // After clearing, the reset falls through and answers with the supported document.
      current_settings_.clear();
    }
      [[fallthrough]];
    case QRMHAL_CC_GET_SUPPORTED:
      set_text(strXMLOut, settings_document(behaviour.variant, instance.friendly_name()));
      return S_OK;
    case QRMHAL_CC_GET_CURRENT: {
      std::u16string current;
      {
        const std::lock_guard lock(mutex_);
        current = current_settings_;
      }
      // Current settings are the text of the last SET_CURRENT, stored without checks, or the
      // supported document when none was set or after a reset.
      set_text(strXMLOut, current.empty() ? settings_document(behaviour.variant, instance.friendly_name()) : current);
      return S_OK;
    }
    case QRMHAL_CC_SET_CURRENT: {
      const std::lock_guard lock(mutex_);
      current_settings_ = platform::bstr_view(strXMLIn);
      return S_OK;
    }
    case QRMHAL_CC_CLOSE: {
      const std::lock_guard lock(mutex_);
      // After this, every call except a new open returns E_UNEXPECTED.
      instance_.reset();
      return S_OK;
    }
    case QRMHAL_CC_POLL_BUTTON: set_long(pvBufOut, behaviour.button != 0 ? 1 : 0); return S_OK;
    case QRMHAL_CC_POLL_BUTTONS:
      set_text(strXMLOut, button_report(behaviour.button));
      // The button is reported once; the next report carries only the bare Event.
      if (behaviour.button != 0) instance.clear_button();
      return S_OK;
    default: return S_OK;
  }
}

// The media sensor of a feeder source answers 1 for paper and 0 without;
// any other path is a request the stand-in cannot serve.
HRESULT FeederPartner::PollSensor(const Instance& instance, BSTR path, BSTR* strXMLOut, VARIANT* pvBufOut) {
  const Behaviour behaviour = instance.behaviour();
  MSXML6StoreSTL store;
  std::u16string type;
  const std::u16string document = settings_document(behaviour.variant, instance.friendly_name());
  const std::u16string sensor(platform::bstr_view(path));
  // The path must select an element of this variant's supported document with Type "Media". An
  // empty path is refused before Seek.
  const bool media = store.LoadFromString(document.c_str()) && !sensor.empty() && store.Seek(sensor.c_str()) &&
                     store.GetAttribute(u"Type", type) && type == u"Media";
  store.Close();
  if (!media) {
    set_text(strXMLOut, u"<Result><ErrorCode>" + number(kNotSupported) +
                            u"</ErrorCode><Description>No such sensor.</Description></Result>");
    // PaperLoaded in the in-process class counts any result other than S_OK as no paper.
    return QRMHAL_LLD_FAILED;
  }
  set_long(pvBufOut, behaviour.paper() ? 1 : 0);
  return S_OK;
}

HRESULT FeederPartner::Configure(ULONG, IUnknown*, uintptr_t, IUnknown*, BSTR strSettings) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  const HRESULT hr = instance->behaviour().failure("configure").value_or(S_OK);
  if (hr == S_OK) {
    const std::lock_guard lock(mutex_);
    // A scripted configure failure keeps the previous format and progress.
    format_ = page_format(platform::bstr_view(strSettings));
    progress_ = {};
  }
  record_call(instance->key_name(), kModule, "Configure", std::nullopt, platform::bstr_view(strSettings), hr);
  return hr;
}

HRESULT FeederPartner::Produce(IUnknown* plData) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  // A null payload still gets a record line, with E_INVALIDARG.
  const HRESULT hr = plData ? ProducePage(*instance, plData) : E_INVALIDARG;
  record_call(instance->key_name(), kModule, "Produce", std::nullopt, u"", hr);
  return hr;
}

// A failure told by script leaves a Result other than "no documents"; no
// sheet left leaves "no documents" (7).
HRESULT FeederPartner::ProducePage(const Instance& instance, IUnknown* plData) {
  const Behaviour behaviour = instance.behaviour();
  // A scripted failure wins even while sheets remain, and it takes no sheet.
  if (const std::optional<HRESULT> failure = behaviour.failure("produce")) {
    set_operation(plData, failure_result(kFeederFailure));
    return *failure;
  }
  if (behaviour.sheets == 0) {
    set_operation(plData, failure_result(kNoDocuments));
    return E_FAIL;
  }
  // The lock is held across fill_page, so concurrent Produce calls cannot interleave format_ and
  // progress_.
  const std::lock_guard lock(mutex_);
  bool page_done = false;
  std::u16string results;
  // fill_page is told whether this is the last sheet, which is true when sheets is 1.
  const HRESULT hr = fill_page(plData, format_, progress_, behaviour.sheets == 1, page_done, results);
  // On failure, no Result is written and no sheet is taken.
  if (hr != S_OK) return hr;
  set_operation(plData, results);
  if (page_done) {
    instance.take_sheet();
    // A finished page takes a sheet and restarts the position at the next page; for example, page
    // 2 goes to {3, 0}.
    progress_ = {progress_.page + 1, 0};
  }
  return S_OK;
}

HRESULT FeederPartner::CreateMMFile(BSTR strName, LONG lReqSize) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  // No buffer is made; the call only yields the scripted result and records the name and size.
  const HRESULT hr = instance->behaviour().failure("createmmfile").value_or(S_OK);
  record_call(instance->key_name(), kMemMgr, "CreateMMFile", std::nullopt,
              std::u16string(platform::bstr_view(strName)) + u" " + number(static_cast<unsigned long>(lReqSize)), hr);
  return hr;
}

HRESULT FeederPartner::ReleaseMMFile(BSTR strName) {
  const std::optional<Instance> instance = OpenInstance();
  if (!instance) return E_UNEXPECTED;
  // No buffer is released; the call only yields the scripted result and records the name.
  const HRESULT hr = instance->behaviour().failure("releasemmfile").value_or(S_OK);
  record_call(instance->key_name(), kMemMgr, "ReleaseMMFile", std::nullopt, platform::bstr_view(strName), hr);
  return hr;
}

}  // namespace feeder_partner
