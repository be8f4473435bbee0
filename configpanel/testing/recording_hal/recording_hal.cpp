// The recording pass-through HAL: an in-process scanner object that makes
// the MK900's in-process client and forwards every IQRMHAL call to it
// unchanged, recording each (recording_hal_ids.h). Tests name its class
// where a host would name the scanner's, so that the calls the host's
// plug-in makes, and their results, can be read back.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "platform/bstr.h"
#include "platform/class_factory.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/dispatch.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/wide_string.h"
#include "recording_hal_ids.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace recording_hal {

namespace {

// Counts live RecordingHal objects plus the factory's outstanding locks, and DllCanUnloadNow
// answers S_OK only at zero. A function-local static exists from its first use, before any object
// or the factory touches it.
std::atomic<long>& live() {
  static std::atomic<long> count{0};
  return count;
}

// The result is always ten characters: for example, E_FAIL gives "0x80004005". The 16-byte buffer
// holds them and the terminator.
std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The whole line is built before the lock is taken. std::quoted wraps the input in quotes and
// escapes inner quotes and backslashes, so calls() reads it back whole even when it holds spaces.
// A code that is absent is written as "-".
void record(const char* operation, std::optional<LONG> code, std::u16string_view input, HRESULT result) {
  std::ostringstream line;
  line << operation << ' ' << (code ? hex(static_cast<DWORD>(*code)) : "-") << ' '
       << std::quoted(platform::to_utf8(input)) << ' ' << hex(static_cast<DWORD>(result)) << '\n';
  // Each line is written whole, also when objects of several threads record.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  // Opening the file for each line in append mode lets several objects, and several processes of
  // the root, add to one record without truncating it.
  std::ofstream(record_file(), std::ios::app) << line.str();
}

class RecordingHal final : public platform::DispatchObject<IQRMHAL> {
 public:
  // The object is counted in live() before Start runs, so the destructor's decrement balances even
  // when creating the client fails.
  RecordingHal() : DispatchObject({}) { ++live(); }

  // The client behind, made at once; the object is not kept without one.
  HRESULT Start() {
    // The creation is recorded whatever its result. On failure CreateRecordingHal drops the
    // object, so the record shows create with a failing HRESULT and then release.
    const HRESULT hr =
        CoCreateInstance(CLSID_QRMHALMK900InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IQRMHAL, inner_.put_void());
    record("create", std::nullopt, u"", hr);
    return hr;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IQRMHAL) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IQRMHAL*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    // Each forwarder calls the client first and records afterwards, so the line carries the
    // client's own result. inner_ is set, because an object whose Start failed is never handed
    // out.
    const HRESULT hr = inner_->LockScanner(lPID, lpStatus, dwTimeout);
    record("LockScanner", std::nullopt, platform::to_utf16(std::to_string(lPID)), hr);
    return hr;
  }
  HRESULT UnlockScanner(LONG* lpStatus) override {
    const HRESULT hr = inner_->UnlockScanner(lpStatus);
    record("UnlockScanner", std::nullopt, u"", hr);
    return hr;
  }
  // Only the control word and the input XML are recorded; the output text and both buffers pass
  // through unseen.
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    const HRESULT hr = inner_->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    record("Control", lCC, platform::bstr_view(strXMLIn), hr);
    return hr;
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    const HRESULT hr = inner_->Read(strMMRasterName, strMMMetaData, lSessionBoundary);
    record("Read", std::nullopt, platform::bstr_view(strMMRasterName), hr);
    return hr;
  }

 private:
  ~RecordingHal() {
    // The client is released before the release line is written and before live() drops, so
    // DllCanUnloadNow cannot reach zero while the client is still held.
    inner_.reset();
    record("release", std::nullopt, u"", S_OK);
    --live();
  }

  std::atomic<ULONG> references_{1};
  platform::ComPtr<IQRMHAL> inner_;
};

// Aggregation is refused. object owns the first reference, so if Start or QueryInterface fails the
// object is deleted as object leaves scope. On success the caller keeps the reference
// QueryInterface added: the count goes 1, then 2, then 1 after return.
HRESULT CreateRecordingHal(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  const platform::ComPtr<IQRMHAL> object = platform::ComPtr<IQRMHAL>::attach(new RecordingHal);
  if (const HRESULT hr = static_cast<RecordingHal*>(object.get())->Start(); FAILED(hr)) return hr;
  return object->QueryInterface(riid, ppv);
}

// Factory locks share the object count, so a locked library also keeps DllCanUnloadNow from
// answering S_OK.
void LockLibrary(bool lock) { lock ? ++live() : --live(); }

platform::StaticClassFactory g_factory(CreateRecordingHal, LockLibrary);

// ApplyScript replaces %CLSID% and %MODULE%. ForceRemove clears an existing key of the class
// before writing, while NoRemove keeps the shared CLSID key when unregistering.
constexpr std::string_view kClassScript = R"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove '%CLSID%' = s 'RecordingHal Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
})";

HRESULT ApplyScript(bool doRegister) {
  // The library's own path comes from the address of a function inside it; without a path nothing
  // is registered.
  const std::string path = platform::module_path_of(reinterpret_cast<const void*>(&ApplyScript)).string();
  if (path.empty()) return E_UNEXPECTED;
  platform::Registrar registrar;
  registrar.add_replacement("CLSID", platform::format_guid(CLSID_RecordingHal));
  registrar.add_replacement("MODULE", path);
  return doRegister ? registrar.register_script(kClassScript) : registrar.unregister_script(kClassScript);
}

}  // namespace
}  // namespace recording_hal

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != recording_hal::CLSID_RecordingHal) return CLASS_E_CLASSNOTAVAILABLE;
  return recording_hal::g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return recording_hal::live() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return recording_hal::ApplyScript(true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return recording_hal::ApplyScript(false);
}
