// The test local server: serves CLSID_LocalTestObject from its
// single-threaded apartment as a plain local server does, and ends when the
// last object and lock are gone (or, left alone by a failed test, after two
// minutes).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "local_test_server.h"
#include "platform/bstr.h"
#include "platform/class_factory.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/testing/local_server.h"
#include "platform/wide_string.h"

namespace {

void log(const std::string& line) {
  if (const char* path = std::getenv(kLocalTestServerLogVariable)) std::ofstream(path, std::ios::app) << line << '\n';
}

platform::Event& signal() {
  static platform::Event event = platform::Event::create(false, false);
  return event;
}

std::string describe(BSTR text) {
  return text ? "'" + platform::to_utf8(platform::bstr_view(text)) + "'" : std::string("null");
}

std::string describe(const VARIANT* value) { return value ? "vt" + std::to_string(value->vt) : "null"; }

class LocalTestObject final : public ILocalTestObject {
 public:
  LocalTestObject() { CoAddRefServerProcess(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_ILocalTestObject) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<ILocalTestObject*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT Control(LONG code, BSTR text_in, BSTR* text_out, VARIANT* value_in, VARIANT* value_inout) override {
    switch (code) {
      case kEcho:
        if (text_out && text_in) *text_out = SysAllocStringLen(text_in, SysStringLen(text_in));
        if (value_inout && value_in) return VariantCopy(value_inout, value_in);
        return S_OK;
      case kDescribe: {
        if (!text_out) return E_INVALIDARG;
        const std::string said = "text_in=" + describe(text_in) + " value_in=" + describe(value_in) +
                                 " value_inout=" + describe(value_inout) + " out=" + describe(*text_out);
        *text_out = SysAllocString(platform::to_utf16(said).c_str());
        return S_OK;
      }
      case kWriteFour:
        if (value_inout) value_inout->lVal = 0x11223344;
        return 12;
      case kResult:
        if (text_out) *text_out = SysAllocString(u"set");
        if (value_inout) {
          VariantClear(value_inout);
          value_inout->vt = VT_I4;
          value_inout->lVal = 7;
        }
        return value_in ? static_cast<HRESULT>(value_in->ulVal) : E_POINTER;
      case kNewArray: {
        if (!value_inout || !value_in) return E_POINTER;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, value_in->ulVal);
        for (ULONG i = 0; i < value_in->ulVal; ++i) static_cast<BYTE*>(array->pvData)[i] = static_cast<BYTE>(i);
        VariantClear(value_inout);
        value_inout->vt = VT_ARRAY | VT_UI1;
        value_inout->parray = array;
        return 12;
      }
      case kUnsendable:
        if (value_inout) value_inout->vt = 5;  // a double: no kind of ours
        return S_OK;
      default: return E_INVALIDARG;
    }
  }

  HRESULT Wait(LONG mode, LONG* value, DWORD milliseconds) override {
    if (!value) return E_INVALIDARG;
    *value = 1;
    switch (mode) {
      case kProcessId: *value = static_cast<LONG>(platform::current_process_id()); return S_OK;
      case kSleep:
        log("begin");
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        log("end");
        return S_OK;
      case kPump: {
        platform::Waitable* objects[] = {&signal()};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
          const DWORD result = platform::pumping_wait(objects, static_cast<DWORD>(std::max<int64_t>(0, left.count())));
          if (result == WAIT_OBJECT_0) return S_OK;
          if (result != WAIT_OBJECT_0 + 1) break;  // ran a call: wait for the rest of the time
        }
        *value = 0;
        return S_OK;
      }
      case kSignal: signal().set(); return S_OK;
      default: return E_INVALIDARG;
    }
  }

 private:
  ~LocalTestObject() {
    log("released");
    CoReleaseServerProcess();
  }
  std::atomic<ULONG> references_{1};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s -Embedding\nServes the COM test class as a local server until its last client goes.\n",
                argv[0]);
    return 0;
  }
  if (argc != 2 || std::strcmp(argv[1], "-Embedding") != 0) {
    std::fprintf(stderr, "%s: expected the one argument -Embedding (see --help)\n", argv[0]);
    return 2;
  }
  log(std::string("started ") + argv[0] + " " + argv[1]);
  platform::register_marshal_table(kLocalTestTable);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Lives as long as main.
  platform::StaticClassFactory factory([] { return static_cast<IUnknown*>(new LocalTestObject); },
                                       [](bool lock) { lock ? CoAddRefServerProcess() : CoReleaseServerProcess(); });
  const int status = platform::testing::serve_class(argv[0], CLSID_LocalTestObject, factory, 120000);
  CoUninitialize();
  return status;
}
