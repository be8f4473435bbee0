// The cost of one call across processes: a client in this process calls an
// object of the test local server program (mk900-com-test-server, installed
// in a private root and started by activation as any local server is) over
// the platform's COM transport, and the server runs it on its
// single-threaded apartment.
//
// BM_NullCall: ILocalTestObject::Wait asking for the server's process id (a
// long in, a long out, nothing done), the round trip alone.
// BM_CallCarrying/<bytes>: Control's echo of a text of that many bytes both
// ways (the settings documents a session reads are 20-50 KB).
// Threads:2 runs two callers at once over the same connection, each waiting
// for its own reply.
//
// Counter: calls_per_s, calls completed per second of wall time over all
// callers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "helpers/local_test_server.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

namespace {

// The root, the installed server and one object of it, for the whole run;
// the object's release at the end lets the server end.
struct Server {
  Server() {
    platform::register_marshal_table(kLocalTestTable);
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) std::abort();
    const auto program = platform::SystemRoot::program_files_dir() / "Bench" / "mk900-com-test-server";
    platform::testing::install_program(kLocalTestServerFile, program);
    platform::RegKey key;
    if (key.create(HKEY_CLASSES_ROOT, "CLSID\\" + platform::format_guid(CLSID_LocalTestObject) + "\\LocalServer32") !=
            ERROR_SUCCESS ||
        key.set_string("", program.string()) != ERROR_SUCCESS) {
      std::abort();
    }
    created =
        CoCreateInstance(CLSID_LocalTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_ILocalTestObject, object.put_void());
  }
  ~Server() {
    object.reset();
    CoUninitialize();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  platform::testing::TempRoot root;
  platform::ComPtr<ILocalTestObject> object;
  HRESULT created = E_FAIL;
};

Server& server() {
  static Server one;
  return one;
}

// The object, or null with the benchmark skipped.
ILocalTestObject* object_or_skip(benchmark::State& state) {
  Server& s = server();
  if (FAILED(s.created)) {
    state.SkipWithError(("the test local server was not activated: " + std::to_string(s.created)).c_str());
    return nullptr;
  }
  return s.object.get();
}

void count_calls(benchmark::State& state) {
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_NullCall(benchmark::State& state) {
  ILocalTestObject* object = object_or_skip(state);
  if (!object) return;
  for (auto _ : state) {
    LONG pid = 0;
    if (object->Wait(kProcessId, &pid, 0) != S_OK) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(pid);
  }
  count_calls(state);
}
BENCHMARK(BM_NullCall)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CallCarrying(benchmark::State& state) {
  ILocalTestObject* object = object_or_skip(state);
  if (!object) return;
  const std::u16string text(static_cast<size_t>(state.range(0)) / 2, u'x');
  platform::Bstr in(text);
  for (auto _ : state) {
    BSTR out = nullptr;
    if (object->Control(kEcho, in.get(), &out, nullptr, nullptr) != S_OK) {
      state.SkipWithError("the call failed");
      break;
    }
    SysFreeString(out);
  }
  count_calls(state);
}
BENCHMARK(BM_CallCarrying)->Arg(48 << 10)->Arg(256 << 10)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
