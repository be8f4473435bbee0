// Out-of-process COM: the test local server program installed in the root's
// Program Files (under a path with blanks), started by activation, called
// over its socket with every argument kind, and its objects' lives when
// clients or the server die.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/local_test_server.h"
#include "object_child.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/com_ptr.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/raw_com_client.h"
#include "platform/testing/temp_root.h"
#include "platform/unix_socket.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a VARIANT.
struct Variant {
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT v;
};

// Owns a BSTR.
struct Text {
  Text() = default;
  explicit Text(const char16_t* text) : b(text ? SysAllocString(text) : nullptr) {}
  ~Text() { SysFreeString(b); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::optional<std::u16string> value() const { return b ? std::optional<std::u16string>(bstr_view(b)) : std::nullopt; }
  BSTR b = nullptr;
};

SAFEARRAY* byte_array(ULONG count) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  for (ULONG i = 0; i < count; ++i) static_cast<BYTE*>(array->pvData)[i] = static_cast<BYTE>(i);
  return array;
}

// A value of each kind that travels.
struct Value {
  VARTYPE vt;
  LONGLONG number = 0;
  const char16_t* text = nullptr;
  ULONG bytes = 0;

  void fill(VARIANT& v) const {
    VariantClear(&v);
    v.vt = vt;
    if (vt == VT_I8) v.llVal = number;
    if (vt == VT_I4 || vt == VT_UI4) v.lVal = static_cast<LONG>(number);
    if (vt == VT_BSTR) v.bstrVal = text ? SysAllocString(text) : nullptr;
    if (vt == (VT_ARRAY | VT_UI1)) v.parray = byte_array(bytes);
  }
  void expect_in(const VARIANT& v) const {
    ASSERT_EQ(v.vt, vt);
    if (vt == VT_I8) {
      EXPECT_EQ(v.llVal, number);
    }
    if (vt == VT_I4 || vt == VT_UI4) {
      EXPECT_EQ(v.lVal, static_cast<LONG>(number));
    }
    if (vt == VT_BSTR) {
      ASSERT_EQ(v.bstrVal == nullptr, text == nullptr);
      if (text) {
        EXPECT_EQ(bstr_view(v.bstrVal), std::u16string_view(text));
      }
    }
    if (vt == (VT_ARRAY | VT_UI1)) {
      ASSERT_EQ(v.parray->rgsabound[0].cElements, bytes);
      EXPECT_EQ(v.parray->rgsabound[0].lLbound, 0);
      const auto* data = static_cast<const BYTE*>(v.parray->pvData);
      for (ULONG i = 0; i < bytes; i += 4093) ASSERT_EQ(data[i], static_cast<BYTE>(i)) << i;
      if (bytes) {
        EXPECT_EQ(data[bytes - 1], static_cast<BYTE>(bytes - 1));
      }
    }
  }
};

// Whether a process has ended (a zombie that nobody reaped counts).
bool gone(DWORD pid) {
  if (!process_alive(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class LocalServerTest : public testing::RootTest {
 protected:
  void SetUp() override {
    register_marshal_table(kLocalTestTable);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    log_ = root_.path() / "server.log";
    ::setenv(kLocalTestServerLogVariable, log_.c_str(), 1);
    program_ = install(SystemRoot::program_files_dir() / "Test Vendor" / "bin" / "local test server");
    register_program(program_.string());
  }
  void TearDown() override {
    for (DWORD pid : servers_) {
      if (!gone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::unsetenv(kLocalTestServerLogVariable);
    CoUninitialize();
  }

  static fs::path install(const fs::path& file) {
    testing::install_program(kLocalTestServerFile, file);
    return file;
  }

  static void register_program(const std::string& path) {
    RegKey key;
    ASSERT_EQ(key.create(HKEY_CLASSES_ROOT, "CLSID\\" + format_guid(CLSID_LocalTestObject) + "\\LocalServer32"),
              ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("", path), ERROR_SUCCESS);
  }

  // A new object; its server's process id is remembered, so that the test
  // never leaves a server behind.
  HRESULT create(ComPtr<ILocalTestObject>& object) {
    const HRESULT hr =
        CoCreateInstance(CLSID_LocalTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_ILocalTestObject, object.put_void());
    LONG pid = 0;
    if (SUCCEEDED(hr) && object->Wait(kProcessId, &pid, 0) == S_OK) servers_.push_back(static_cast<DWORD>(pid));
    return hr;
  }

  std::vector<std::string> log_lines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t logged(const std::string& line) const {
    const auto lines = log_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  fs::path log_;
  fs::path program_;
  std::vector<DWORD> servers_;
};

struct ControlCase {
  const char* name;
  LONG code;
  const char16_t* text_in;  // null: a null BSTR
  bool text_out_pointer;
  std::optional<Value> in;     // nothing: a null pointer
  std::optional<Value> inout;  // nothing: a null pointer
  HRESULT result;
  const char16_t* text_out;        // what comes back; null: a null BSTR
  std::optional<Value> inout_out;  // what value_inout holds after the call
};

const ControlCase kControlCases[] = {
    {"all null", kDescribe, nullptr, true, {}, {}, S_OK, u"text_in=null value_in=null value_inout=null out=null", {}},
    {"empty", kDescribe, u"", true, Value{VT_EMPTY}, Value{VT_EMPTY}, S_OK,
     u"text_in='' value_in=vt0 value_inout=vt0 out=null", Value{VT_EMPTY}},
    {"null text out", kDescribe, u"x", false, {}, {}, E_INVALIDARG, nullptr, {}},
    {"echo empty", kEcho, u"", true, Value{VT_EMPTY}, Value{VT_I4, 3}, S_OK, u"", Value{VT_EMPTY}},
    {"echo I4", kEcho, u"text", true, Value{VT_I4, -5}, Value{VT_EMPTY}, S_OK, u"text", Value{VT_I4, -5}},
    {"echo UI4", kEcho, nullptr, true, Value{VT_UI4, 0xFFFFFFFF}, Value{VT_EMPTY}, S_OK, nullptr,
     Value{VT_UI4, 0xFFFFFFFF}},
    {"echo I8", kEcho, nullptr, true, Value{VT_I8, 1LL << 40}, Value{VT_EMPTY}, S_OK, nullptr, Value{VT_I8, 1LL << 40}},
    {"echo BSTR", kEcho, nullptr, true, Value{VT_BSTR, 0, u"abc"}, Value{VT_EMPTY}, S_OK, nullptr,
     Value{VT_BSTR, 0, u"abc"}},
    {"echo null BSTR", kEcho, nullptr, true, Value{VT_BSTR}, Value{VT_I4, 1}, S_OK, nullptr, Value{VT_BSTR}},
    {"echo empty array", kEcho, nullptr, true, Value{VT_ARRAY | VT_UI1}, Value{VT_EMPTY}, S_OK, nullptr,
     Value{VT_ARRAY | VT_UI1}},
    {"echo 5 MiB array", kEcho, nullptr, true, Value{VT_ARRAY | VT_UI1, 0, nullptr, 5u << 20},
     Value{VT_BSTR, 0, u"old"}, S_OK, nullptr, Value{VT_ARRAY | VT_UI1, 0, nullptr, 5u << 20}},
    {"four bytes in place", kWriteFour, nullptr, true, {}, Value{VT_UI4, 0}, 12, nullptr, Value{VT_UI4, 0x11223344}},
    {"four bytes into empty are lost", kWriteFour, nullptr, true, {}, Value{VT_EMPTY}, 12, nullptr, Value{VT_EMPTY}},
    {"new array replaces", kNewArray, nullptr, true, Value{VT_UI4, 3u << 20}, Value{VT_I8, 9}, 12, nullptr,
     Value{VT_ARRAY | VT_UI1, 0, nullptr, 3u << 20}},
    {"S_OK", kResult, nullptr, true, Value{VT_UI4, 0}, Value{VT_EMPTY}, 0, u"set", Value{VT_I4, 7}},
    {"S_FALSE", kResult, nullptr, true, Value{VT_UI4, 1}, Value{VT_EMPTY}, 1, u"set", Value{VT_I4, 7}},
    {"12", kResult, nullptr, true, Value{VT_UI4, 12}, Value{VT_EMPTY}, 12, u"set", Value{VT_I4, 7}},
    {"170", kResult, nullptr, true, Value{VT_UI4, 170}, Value{VT_EMPTY}, 170, u"set", Value{VT_I4, 7}},
    {"0x80070050", kResult, nullptr, true, Value{VT_UI4, 0x80070050}, Value{VT_EMPTY}, static_cast<HRESULT>(0x80070050),
     u"set", Value{VT_I4, 7}},
    {"0xE0010001", kResult, nullptr, true, Value{VT_UI4, 0xE0010001}, Value{VT_EMPTY}, static_cast<HRESULT>(0xE0010001),
     u"set", Value{VT_I4, 7}},
    {"callee leaves a kind that cannot travel",
     kUnsendable,
     nullptr,
     true,
     {},
     Value{VT_I4, 4},
     DISP_E_BADVARTYPE,
     nullptr,
     Value{VT_I4, 4}},
};

TEST_F(LocalServerTest, TheFirstActivationStartsTheRegisteredProgramAndCallsCarryEveryArgumentKind) {
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);
  EXPECT_EQ(log_lines().front(), "started " + program_.string() + " -Embedding");

  for (const ControlCase& c : kControlCases) {
    SCOPED_TRACE(c.name);
    Text text_in(c.text_in), text_out;
    text_out.b = reinterpret_cast<BSTR>(0x1);  // out only: never read, replaced
    Variant in, inout;
    if (c.in) c.in->fill(in.v);
    if (c.inout) c.inout->fill(inout.v);
    const HRESULT hr = object->Control(c.code, text_in.b, c.text_out_pointer ? &text_out.b : nullptr,
                                       c.in ? &in.v : nullptr, c.inout ? &inout.v : nullptr);
    if (!c.text_out_pointer) text_out.b = nullptr;
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(text_out.value(), c.text_out ? std::optional<std::u16string>(c.text_out) : std::nullopt);
    if (c.inout_out) c.inout_out->expect_in(inout.v);
    if (c.in) c.in->expect_in(in.v);  // in arguments travel one way
  }

  LONG value = 0;
  EXPECT_EQ(object->Wait(kProcessId, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(object->Wait(kProcessId, &value, 0), S_OK);
  EXPECT_NE(value, static_cast<LONG>(current_process_id()));

  // What the sending side cannot marshal fails there, unsent.
  Variant unsendable, big, inout;
  unsendable.v.vt = 5;
  big.v.vt = VT_ARRAY | VT_UI1;
  big.v.parray = SafeArrayCreateVector(VT_UI1, 0, (16u << 20) + 1);
  Text out;
  EXPECT_EQ(object->Control(kEcho, nullptr, &out.b, &unsendable.v, &inout.v), DISP_E_BADVARTYPE);
  EXPECT_EQ(object->Control(kEcho, nullptr, &out.b, &big.v, &inout.v), E_OUTOFMEMORY);
  EXPECT_EQ(object->Control(kEcho, nullptr, &out.b, nullptr, nullptr), S_OK) << "the connection stays usable";

  // IDispatch does not cross; IUnknown is the proxy itself.
  ComPtr<IDispatch> dispatch;
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.put_void()), E_NOINTERFACE);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  ComPtr<ILocalTestObject> aggregated;
  EXPECT_EQ(CoCreateInstance(CLSID_LocalTestObject, unknown.get(), CLSCTX_LOCAL_SERVER, IID_ILocalTestObject,
                             aggregated.put_void()),
            CLASS_E_NOAGGREGATION);

  // Asked for as IUnknown, then for the interface.
  ComPtr<IUnknown> plain;
  ComPtr<ILocalTestObject> queried;
  ASSERT_EQ(CoCreateInstance(CLSID_LocalTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, plain.put_void()), S_OK);
  ASSERT_EQ(plain->QueryInterface(IID_ILocalTestObject, queried.put_void()), S_OK);
  EXPECT_EQ(queried->Wait(kProcessId, &value, 0), S_OK);
  EXPECT_EQ(logged("started " + program_.string() + " -Embedding"), 1u) << "one server serves every activation";
}

TEST_F(LocalServerTest, TheServerEndsAfterItsLastClientReleasesItsObjects) {
  ComPtr<ILocalTestObject> first, second;
  ASSERT_EQ(create(first), S_OK);
  ASSERT_EQ(create(second), S_OK);
  ASSERT_EQ(servers_.size(), 2u);
  ASSERT_EQ(servers_[0], servers_[1]);
  first.reset();
  ASSERT_TRUE(eventually([&] { return logged("released") == 1; }));
  EXPECT_FALSE(gone(servers_[0]));
  // A lock through the class object keeps the server without objects.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      CoGetClassObject(CLSID_LocalTestObject, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
      S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  second.reset();
  ASSERT_TRUE(eventually([&] { return logged("released") == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(gone(servers_[0]));
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_TRUE(eventually([&] { return gone(servers_[0]); })) << "the server still runs";
  factory.reset();

  // The next activation starts it again.
  ASSERT_EQ(create(first), S_OK);
  EXPECT_NE(servers_.back(), servers_[0]);
}

// The descriptors a process has open.
size_t open_descriptors(DWORD pid) {
  std::error_code error;
  const fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
}

TEST_F(LocalServerTest, AClosedConnectionLeavesNoDescriptorInTheServer) {
  ComPtr<ILocalTestObject> keeper;  // keeps the server running
  ASSERT_EQ(create(keeper), S_OK);
  const DWORD server = servers_.front();
  const size_t before = open_descriptors(server);
  ASSERT_GT(before, 0u);
  for (int i = 0; i < 50; ++i) {
    ComPtr<ILocalTestObject> object;
    ASSERT_EQ(
        CoCreateInstance(CLSID_LocalTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_ILocalTestObject, object.put_void()),
        S_OK);
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors(server) <= before; }))
      << open_descriptors(server) << " descriptors, " << before << " before the connections";
}

TEST_F(LocalServerTest, AClientKilledMidCallHasItsObjectsReleasedAfterTheCallReturned) {
  testing::ObjectChild client([] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ILocalTestObject* object = nullptr;  // never released: the process dies holding it
    if (FAILED(CoCreateInstance(CLSID_LocalTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_ILocalTestObject,
                                reinterpret_cast<void**>(&object)))) {
      return 1;
    }
    LONG value = 0;
    object->Wait(kSleep, &value, 1500);
    return 2;  // killed before this
  });
  ASSERT_TRUE(eventually([&] { return logged("begin") == 1; }));
  client.kill();
  ASSERT_TRUE(eventually([&] { return logged("released") == 1; }));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "begin");
  EXPECT_EQ(lines[2], "end");
  EXPECT_EQ(lines[3], "released");
}

TEST_F(LocalServerTest, AServerKilledMidCallGivesDisconnectedAndNeverAHang) {
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);
  auto call = std::async(std::launch::async, [&] {
    LONG value = 0;
    return object->Wait(kSleep, &value, 60000);
  });
  ASSERT_TRUE(eventually([&] { return logged("begin") == 1; }));
  ASSERT_EQ(::kill(static_cast<pid_t>(servers_[0]), SIGKILL), 0);
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call.get(), RPC_E_DISCONNECTED);
  LONG value = 0;
  EXPECT_EQ(object->Wait(kProcessId, &value, 0), RPC_E_DISCONNECTED);
}

// A client that stops closes its connections: its waiting call fails at
// once, and the server hears of the departure off its busy apartment, so
// that the call ends and the run-down follows without waiting it out.
TEST_F(LocalServerTest, AClientThatDisconnectsStopsWaitingAndItsCallHearsOfIt) {
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);
  auto call = std::async(std::launch::async, [&] {
    LONG value = 0;
    return object->Wait(kSleep, &value, 600000);
  });
  ASSERT_TRUE(eventually([&] { return logged("begin") == 1; }));
  platform::disconnect_local_servers();
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(call.get(), RPC_E_DISCONNECTED);
  LONG value = 0;
  EXPECT_EQ(object->Wait(kProcessId, &value, 0), RPC_E_DISCONNECTED);
  ASSERT_TRUE(eventually([&] { return logged("released") == 1; }, 60s));
  EXPECT_EQ(logged("end"), 1u);
  // The process has stopped talking to servers: a new activation fails too.
  ComPtr<ILocalTestObject> later;
  EXPECT_EQ(
      CoCreateInstance(CLSID_LocalTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_ILocalTestObject, later.put_void()),
      RPC_E_DISCONNECTED);
}

// Echoes `calls` numbers from each of `threads` threads at once, thread t
// through proxy_of(t): how many calls failed or echoed another number.
int wrong_echoes(int threads, LONG calls, const std::function<ILocalTestObject*(int)>& proxy_of) {
  std::vector<std::thread> running;
  std::atomic<int> wrong{0};
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ILocalTestObject* proxy = proxy_of(t);
      for (LONG i = 0; i < calls; ++i) {
        Variant in, inout;
        in.v.vt = VT_I4;
        in.v.lVal = t * 1000 + i;
        Text out;
        if (proxy->Control(kEcho, nullptr, &out.b, &in.v, &inout.v) != S_OK || inout.v.lVal != in.v.lVal) ++wrong;
      }
    });
  }
  for (auto& thread : running) thread.join();
  return wrong;
}

// A pumping wait of up to 20 s for the server's signal, called from another
// thread: its result and value.
std::future<std::pair<HRESULT, LONG>> pump(ILocalTestObject* object) {
  return std::async(std::launch::async, [object] {
    LONG value = -1;
    const HRESULT hr = object->Wait(kPump, &value, 20000);
    return std::pair(hr, value);
  });
}

TEST_F(LocalServerTest, ClientsCallAtOnceAndAPumpingWaitLetsAnotherClientsCallRunNested) {
  ComPtr<ILocalTestObject> waiting, signalling;
  ASSERT_EQ(create(waiting), S_OK);
  ASSERT_EQ(create(signalling), S_OK);

  // Several threads share one proxy while another activation calls too.
  EXPECT_EQ(wrong_echoes(4, 25, [&](int t) { return t % 2 ? waiting.get() : signalling.get(); }), 0);

  // Without nested calls the signal would wait behind the pumping call,
  // which would then time out with 0.
  auto pumped = pump(waiting.get());
  ASSERT_TRUE(eventually([&] { return logged("pumping") == 1; }));
  LONG value = 0;
  EXPECT_EQ(signalling->Wait(kSignal, &value, 0), S_OK);
  ASSERT_EQ(pumped.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(pumped.get(), std::pair(S_OK, LONG{1}));
}

// The callers of one connection read its replies in turn: while one call
// waits in the server's pumping wait, other threads' calls over the same
// connection run nested and each gets its own reply, whoever reads it; the
// waiting call gets its own at the end.
TEST_F(LocalServerTest, CallersOfOneConnectionEachGetTheirOwnReplyWhileOneOfThemWaits) {
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);
  auto pumped = pump(object.get());
  ASSERT_TRUE(eventually([&] { return logged("pumping") == 1; }));
  EXPECT_EQ(wrong_echoes(3, 40, [&](int) { return object.get(); }), 0);
  LONG value = 0;
  EXPECT_EQ(object->Wait(kSignal, &value, 0), S_OK);
  ASSERT_EQ(pumped.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(pumped.get(), std::pair(S_OK, LONG{1}));
  EXPECT_EQ(object->Wait(kProcessId, &value, 0), S_OK);
  EXPECT_EQ(static_cast<DWORD>(value), servers_.front());
}

TEST_F(LocalServerTest, AStaleEndpointLeadsToANewStartAndASecondServerFailsToRegister) {
  {
    UniqueFd stale;
    const fs::path endpoint = SystemRoot::com_dir() / (format_guid(CLSID_LocalTestObject) + ".sock");
    ASSERT_EQ(listen_unix(endpoint, stale), ERROR_SUCCESS);
  }
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);

  HRESULT second = S_OK;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DWORD cookie = 0;
    IClassFactory* factory = nullptr;
    CoGetClassObject(CLSID_LocalTestObject, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                     reinterpret_cast<void**>(&factory));
    second = factory ? CoRegisterClassObject(CLSID_LocalTestObject, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                             &cookie)
                     : E_FAIL;
    if (factory) factory->Release();
    CoUninitialize();
  }).join();
  EXPECT_EQ(second, CO_E_OBJISREG);
}

TEST_F(LocalServerTest, ServersThatMayNotStartAreRefused) {
  const fs::path outside = root_.path() / "elsewhere" / "bin" / "server";
  install(outside);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"outside the install folders", outside.string()},
      {"relative", "Program Files/Test Vendor/bin/local test server"},
      {"climbing out", (SystemRoot::program_files_dir() / ".." / ".." / "elsewhere" / "bin" / "server").string()},
      {"split at the blank", (SystemRoot::program_files_dir() / "Test").string()},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    register_program(c.path);
    ComPtr<ILocalTestObject> object;
    EXPECT_EQ(create(object), CO_E_SERVER_EXEC_FAILURE);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(outside.string()), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(log_)) << "nothing started";

  // A class served by a service that is not installed does not start.
  RegKey key;
  const std::string appid = "{5D1E2F30-4A5B-4C6D-8E7F-901A2B3C4D5E}";
  ASSERT_EQ(key.create(HKEY_CLASSES_ROOT, "CLSID\\" + format_guid(CLSID_LocalTestObject)), ERROR_SUCCESS);
  ASSERT_EQ(key.set_string("AppID", appid), ERROR_SUCCESS);
  RegKey service;
  ASSERT_EQ(service.create(HKEY_CLASSES_ROOT, "AppID\\" + appid), ERROR_SUCCESS);
  ASSERT_EQ(service.set_string("LocalService", "MK900HS_0000_0"), ERROR_SUCCESS);
  ComPtr<ILocalTestObject> object;
  EXPECT_EQ(create(object), CO_E_SERVER_EXEC_FAILURE);

  const CLSID unregistered{0x5D1E2F31, 0x4A5B, 0x4C6D, {0x8E, 0x7F, 0x90, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
  EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_LOCAL_SERVER, IID_ILocalTestObject, object.put_void()),
            REGDB_E_CLASSNOTREG);
}

// A class whose AppID names a service is served by that service, which the
// activation starts through the service manager (its program given as a
// quoted path with a blank, as services are recorded).
TEST_F(LocalServerTest, AClassOfAServiceStartsTheService) {
  RegKey key;
  const std::string appid = "{5D1E2F30-4A5B-4C6D-8E7F-901A2B3C4D5E}";
  ASSERT_EQ(key.create(HKEY_CLASSES_ROOT, "CLSID\\" + format_guid(CLSID_LocalTestObject)), ERROR_SUCCESS);
  ASSERT_EQ(key.set_string("AppID", appid), ERROR_SUCCESS);
  ASSERT_EQ(key.delete_key("LocalServer32"), ERROR_SUCCESS);
  RegKey app;
  ASSERT_EQ(app.create(HKEY_CLASSES_ROOT, "AppID\\" + appid), ERROR_SUCCESS);
  ASSERT_EQ(app.set_string("LocalService", "ComTestService"), ERROR_SUCCESS);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  const std::u16string path = u"\"" + program_.u16string() + u"\"";
  SC_HANDLE service = CreateServiceW(manager, u"ComTestService", u"ComTestService", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);

  ComPtr<ILocalTestObject> object, second;
  ASSERT_EQ(create(object), S_OK);
  ASSERT_EQ(create(second), S_OK);
  ASSERT_EQ(servers_.size(), 2u);
  EXPECT_EQ(servers_[0], servers_[1]) << "one service serves both";
  EXPECT_EQ(log_lines(), std::vector<std::string>{"started as a service"});
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  object.reset();
  second.reset();
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(
      eventually([&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED; }));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// A connection without a server lock of its own that unlocks again and
// again takes nothing of the count the other clients' objects hold: the
// server, which ends with its count, serves on.
TEST_F(LocalServerTest, UnlocksWithoutALockOfTheConnectionsOwnLeaveTheServerRunning) {
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      CoGetClassObject(CLSID_LocalTestObject, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
      S_OK);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(factory->LockServer(FALSE), S_OK) << i;
  LONG value = 0;
  EXPECT_EQ(object->Wait(kProcessId, &value, 0), S_OK) << "the server ended";
}

// A client that takes no byte of a reply ready for it (the echo of 16 MiB)
// holds up no other client's call, and once the take time passed its
// connection is shut down and its object released.
TEST_F(LocalServerTest, AClientThatTakesNoByteOfItsReplyIsCutOffAndHoldsUpNoOne) {
  ::setenv(kReplyTakeTimeVariable, "2000", 1);
  ComPtr<ILocalTestObject> object;
  ASSERT_EQ(create(object), S_OK);  // starts the server with the shorter time
  ::unsetenv(kReplyTakeTimeVariable);
  testing::RawComClient raw(CLSID_LocalTestObject);
  ASSERT_NE(raw.create(IID_ILocalTestObject), 0u);
  const auto created = raw.read_reply(10s);
  ASSERT_TRUE(created && created->result() == S_OK);
  Variant in, inout;
  Value{VT_ARRAY | VT_UI1, 0, nullptr, 16u << 20}.fill(in.v);
  Text out;
  ProxyArgument arguments[] = {proxy_argument(LONG{kEcho}), proxy_argument(BSTR{}), proxy_argument(&out.b),
                               proxy_argument(&in.v), proxy_argument(&inout.v)};
  ASSERT_NE(raw.call(created->object(), local_test::kMethods[0], arguments), 0u);

  auto call = std::async(std::launch::async, [&] {
    LONG value = 0;
    return object->Wait(kProcessId, &value, 0);
  });
  const bool answered = call.wait_for(10s) == std::future_status::ready;
  // A server that waits for the reply to go would keep the call waiting.
  if (!answered) ::shutdown(raw.fd(), SHUT_RDWR);
  EXPECT_TRUE(answered) << "the other client's call waits for the unread reply";
  EXPECT_EQ(call.get(), S_OK);
  pollfd wait{raw.fd(), 0, 0};
  EXPECT_EQ(::poll(&wait, 1, 20000), 1) << "the connection stays";
  EXPECT_TRUE(eventually([&] { return logged("released") == 1; })) << "its object stays";
}

// A client that asks for 16 MiB replies and takes none makes the server hold
// no more than its bound: its further requests wait to run once the replies
// it left reach 32 MiB (two of them), and no more are read. Read slowly but
// steadily, every reply comes whole and in order; and eight threads of one
// connection that ask for large replies at once each get theirs.
TEST_F(LocalServerTest, RepliesAClientLeavesUntakenCountInItsBound) {
  ComPtr<ILocalTestObject> other;
  ASSERT_EQ(create(other), S_OK);
  testing::RawComClient raw(CLSID_LocalTestObject);
  ASSERT_NE(raw.create(IID_ILocalTestObject), 0u);
  const auto created = raw.read_reply(10s);
  ASSERT_TRUE(created && created->result() == S_OK);
  constexpr ULONG kReplyBytes = 16u << 20;
  constexpr int kRequests = 8;
  Variant size, inout;
  Value{VT_UI4, kReplyBytes}.fill(size.v);
  Text out;
  ProxyArgument arguments[] = {proxy_argument(LONG{kNewArray}), proxy_argument(BSTR{}), proxy_argument(&out.b),
                               proxy_argument(&size.v), proxy_argument(&inout.v)};
  std::vector<uint32_t> calls;
  for (int i = 0; i < kRequests; ++i) calls.push_back(raw.call(created->object(), local_test::kMethods[0], arguments));
  ASSERT_EQ(std::count(calls.begin(), calls.end(), 0u), 0);

  ASSERT_TRUE(eventually([&] { return logged("array") >= 2; }));
  // The other connection's call runs after whatever of the raw client's was
  // due to run by then.
  LONG value = 0;
  ASSERT_EQ(other->Wait(kProcessId, &value, 0), S_OK);
  EXPECT_EQ(logged("array"), 2u) << "replies made while the client took none";

  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    const auto reply = raw.read_reply(30s, 1u << 20, 5ms);
    ASSERT_TRUE(reply) << "the slow reader was dropped";
    EXPECT_EQ(reply->call, calls[i]);
    ASSERT_EQ(reply->take_call(local_test::kMethods[0], arguments), 12);
    Value{VT_ARRAY | VT_UI1, 0, nullptr, kReplyBytes}.expect_in(inout.v);
  }
  EXPECT_EQ(logged("array"), static_cast<size_t>(kRequests));

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2; ++i) {
        Variant asked, made;
        Value{VT_UI4, 4u << 20}.fill(asked.v);
        Text text;
        if (other->Control(kNewArray, nullptr, &text.b, &asked.v, &made.v) != 12 || made.v.vt != (VT_ARRAY | VT_UI1) ||
            made.v.parray->rgsabound[0].cElements != (4u << 20)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Raw frames from a client that does not follow the format: the connection
// closes and the objects it made are released; no frame reaches an object.
TEST_F(LocalServerTest, AMalformedFrameClosesItsConnectionAndRunsItsObjectsDown) {
  ComPtr<ILocalTestObject> keeper;  // keeps the server running
  ASSERT_EQ(create(keeper), S_OK);
  const fs::path endpoint = SystemRoot::com_dir() / (format_guid(CLSID_LocalTestObject) + ".sock");
  auto frame = [](uint16_t kind, uint32_t object, uint32_t call, std::vector<BYTE> body, uint32_t length) {
    std::vector<BYTE> bytes;
    auto put = [&](uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    put(length, 4);
    put(kind, 2);
    put(0, 2);
    put(object, 4);
    put(call, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  std::vector<BYTE> iid(16);
  std::memcpy(iid.data(), &IID_ILocalTestObject, 16);  // little-endian fields, as GUIDs lie in memory here
  const std::vector<BYTE> create_frame = frame(1, 0, 1, iid, 16);
  const std::vector<std::vector<BYTE>> malformed = {
      frame(1, 0, 2, {}, (64u << 20) + 1),                                                  // oversized
      frame(9, 0, 2, {}, 0),                                                                // unknown kind
      frame(5, 77, 2, {8, 0, 0, 0, 0}, 5),                                                  // unknown object
      frame(5, 1, 2, {9, 0, 0, 0, 0}, 5),                                                   // unknown slot
      frame(5, 1, 2, {8, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0}, 11),                                // too few arguments
      frame(5, 1, 2, {7, 0, 0, 0, 5, 1, 0, 1, 0, 0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0x7F}, 17),  // BSTR past the end
  };
  for (size_t i = 0; i < malformed.size(); ++i) {
    SCOPED_TRACE(i);
    UniqueFd socket;
    ASSERT_EQ(connect_unix(endpoint, socket), ERROR_SUCCESS);
    ASSERT_EQ(send_all(socket.get(), create_frame), ERROR_SUCCESS);
    std::vector<BYTE> reply(16 + 8);
    ASSERT_EQ(recv_exact(socket.get(), reply, std::nullopt), ERROR_SUCCESS);
    EXPECT_EQ(reply[16], 0) << "created";
    send_all(socket.get(), malformed[i]);
    BYTE byte = 0;
    EXPECT_EQ(recv_exact(socket.get(), {&byte, 1}, deadline_after(10s)), ERROR_HANDLE_EOF);
    EXPECT_TRUE(eventually([&] { return logged("released") == i + 1; }));
  }
  EXPECT_EQ(logged("begin"), 0u);
}

}  // namespace
}  // namespace platform
