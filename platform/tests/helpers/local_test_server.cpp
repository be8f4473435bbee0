// The test local server: serves CLSID_LocalTestObject from its
// single-threaded apartment as a plain local server does, and ends when the
// last object and lock are gone (or, left alone by a failed test, after two
// minutes). Started by the service manager (without arguments) it serves
// the class as a service, from ServiceMain until the stop control.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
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
#include "platform/service_manager.h"
#include "platform/testing/local_server.h"
#include "platform/wide_string.h"

namespace {

// A temporary ofstream opens, appends one line and closes within the statement. Nothing is written
// when the variable is unset.
void log(const std::string& line) {
  if (const char* path = std::getenv(kLocalTestServerLogVariable)) std::ofstream(path, std::ios::app) << line << '\n';
}

// One event shared by every object and created on first use: kSignal sets it and kPump waits on
// it.
platform::Event& signal() {
  static platform::Event event = platform::Event::create(false, false);
  return event;
}

// Gives quoted UTF-8 text, or "null" for a null BSTR.
std::string describe(BSTR text) {
  return text ? "'" + platform::to_utf8(platform::bstr_view(text)) + "'" : std::string("null");
}

// Gives "vt" followed by the variant's type number, or "null".
std::string describe(const VARIANT* value) { return value ? "vt" + std::to_string(value->vt) : "null"; }

// Tells its client's departure (IClientDeparture), which ends its sleep.
class LocalTestObject final : public ILocalTestObject, public IClientDeparture {
 public:
  // Each object holds a server-process reference, dropped in its destructor, so the server stays
  // up while any object lives.
  LocalTestObject() { CoAddRefServerProcess(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown, IDispatch and ILocalTestObject share one pointer, so IUnknown identity stays the
    // same; IClientDeparture gets its own cast.
    if (riid == IID_IClientDeparture) {
      *ppv = static_cast<IClientDeparture*>(this);
    } else if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ILocalTestObject) {
      *ppv = static_cast<ILocalTestObject*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  void ClientDeparted() override {
    {
      // The flag is set under the mutex before notify_all, so a kSleep waiter testing its
      // predicate cannot miss the departure.
      std::lock_guard lock(departure_mutex_);
      departed_ = true;
    }
    departure_.notify_all();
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
        // Copies with SysStringLen, so embedded null characters survive the echo.
        if (text_out && text_in) *text_out = SysAllocStringLen(text_in, SysStringLen(text_in));
        if (value_inout && value_in) return VariantCopy(value_inout, value_in);
        return S_OK;
      case kDescribe: {
        // *text_out is read and described too, so the caller must pass an initialized pointer.
        if (!text_out) return E_INVALIDARG;
        const std::string said = "text_in=" + describe(text_in) + " value_in=" + describe(value_in) +
                                 " value_inout=" + describe(value_inout) + " out=" + describe(*text_out);
        *text_out = SysAllocString(platform::to_utf16(said).c_str());
        return S_OK;
      }
      case kWriteFour:
        // Sets lVal without touching vt, then returns 12, a non-negative and thus successful
        // HRESULT.
        if (value_inout) value_inout->lVal = 0x11223344;
        return 12;
      case kResult:
        if (text_out) *text_out = SysAllocString(u"set");
        if (value_inout) {
          VariantClear(value_inout);
          value_inout->vt = VT_I4;
          value_inout->lVal = 7;
        }
        // The client chooses the result through value_in's ulVal, or gets E_POINTER when value_in
        // is null.
        return value_in ? static_cast<HRESULT>(value_in->ulVal) : E_POINTER;
      case kNewArray: {
        if (!value_inout || !value_in) return E_POINTER;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, value_in->ulVal);
        // Element i holds i truncated to a byte: a length of 3 gives {0, 1, 2}, and element 256 of
        // a longer array is 0.
        for (ULONG i = 0; i < value_in->ulVal; ++i) static_cast<BYTE*>(array->pvData)[i] = static_cast<BYTE>(i);
        VariantClear(value_inout);
        value_inout->vt = VT_ARRAY | VT_UI1;
        value_inout->parray = array;
        log("array");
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
      case kSleep: {
        log("begin");
        std::unique_lock lock(departure_mutex_);
        // Sleeps up to milliseconds, returning early once ClientDeparted sets departed_.
        departure_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return departed_; });
        log("end");
        return S_OK;
      }
      case kPump: {
        log("pumping");
        platform::Waitable* objects[] = {&signal()};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
          // Remaining time is recomputed each round and clamped at 0, so calls run during the wait
          // do not extend the total.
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
  // Private, so only Release deletes the object.
  ~LocalTestObject() {
    log("released");
    CoReleaseServerProcess();
  }
  std::atomic<ULONG> references_{1};
  std::mutex departure_mutex_;
  std::condition_variable departure_;
  bool departed_ = false;
};

// Registers the class object and runs the message loop of the calling
// thread until WM_QUIT: after the last client as a plain local server (or
// after two minutes left alone), on the stop control as a service.
int serve(const char* program, bool plain_server) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Lives as long as the loop.
  platform::StaticClassFactory factory(
      [] { return static_cast<IUnknown*>(static_cast<ILocalTestObject*>(new LocalTestObject)); },
      [](bool lock) { lock ? CoAddRefServerProcess() : CoReleaseServerProcess(); });
  // 120000 ms is the two-minute limit for a server left alone.
  const int status = platform::testing::serve_class(program, CLSID_LocalTestObject, factory, 120000, plain_server);
  CoUninitialize();
  return status;
}

SERVICE_STATUS_HANDLE g_service_status = nullptr;
// Set by service_main and read by service_handler to post WM_QUIT to the serving thread.
std::atomic<DWORD> g_service_thread{0};

void report(DWORD state) {
  // Stop is accepted only while running.
  SERVICE_STATUS status{
      SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0u, 0, 0, 0, 0};
  SetServiceStatus(g_service_status, &status);
}

DWORD service_handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
  report(SERVICE_STOP_PENDING);
  // WM_QUIT ends serve's message loop, after which service_main reports SERVICE_STOPPED.
  PostThreadMessage(g_service_thread, WM_QUIT, 0, 0);
  return NO_ERROR;
}

void service_main(DWORD, LPWSTR* argv) {
  // argv[0] is the service name passed by the service manager.
  g_service_status = RegisterServiceCtrlHandlerExW(argv[0], service_handler, nullptr);
  if (!g_service_status) return;
  g_service_thread = platform::current_thread_id();
  log("started as a service");
  report(SERVICE_RUNNING);
  // plain_server false keeps serving until the stop control rather than until the last client
  // leaves.
  serve("service", false);
  report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: %s -Embedding\nServes the COM test class as a local server until its last client goes.\n",
                argv[0]);
    return 0;
  }
  // Registered before either mode starts, so the service and -Embedding paths share it.
  platform::register_marshal_table(kLocalTestTable);
  if (argc == 1) {
    const SERVICE_TABLE_ENTRYW table[] = {{nullptr, service_main}, {nullptr, nullptr}};
    // If the dispatcher does not start, the run falls through and, with no arguments, fails the
    // -Embedding check with status 2.
    if (StartServiceCtrlDispatcherW(table)) return 0;
  }
  if (argc != 2 || std::strcmp(argv[1], "-Embedding") != 0) {
    std::fprintf(stderr, "%s: expected the one argument -Embedding (see --help)\n", argv[0]);
    return 2;
  }
  log(std::string("started ") + argv[0] + " " + argv[1]);
  return serve(argv[0], true);
}
