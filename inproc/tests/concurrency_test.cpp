// Calls on one client object from several threads at once, against a
// stand-in service served from a thread of the test process (a local
// server of its own class), which counts its objects and the process-id
// codes it receives: concurrent opens make one service object, and a
// Configure that changes the host beside a running Produce is safe (the
// thread sanitizer's build runs this too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "inproc_fixture.h"
#include "mk900_inproc.h"
#include "module_host.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "platform/testing/local_server.h"
#include "platform/testing/server_library.h"
#include "platform/testing/temp_root.h"
#include "raster_payload.h"

namespace inproctest {
namespace {

// {5D0A3B5E-2F4C-4E61-9C1B-7A2E8D6F4B10}
constexpr CLSID kStandInClass{0x5D0A3B5E, 0x2F4C, 0x4E61, {0x9C, 0x1B, 0x7A, 0x2E, 0x8D, 0x6F, 0x4B, 0x10}};
// The HAL_CLSID element names kStandInClass's GUID, so an open through the client activates the
// class this fixture's server thread serves.
constexpr char16_t kStandInOpen[] = u"<HAL_CLSID>\r\n\t{5D0A3B5E-2F4C-4E61-9C1B-7A2E8D6F4B10}\r\n</HAL_CLSID>";

// g_objects counts the objects the factory makes, and g_processIds counts the
// QRMHAL_CC_SET_PROCESS_ID controls those objects receive; both are atomic because the server
// thread writes them while test threads read them.
std::atomic<int> g_objects{0};
std::atomic<int> g_processIds{0};

// A scanner service that answers every call with S_OK.
class StandInService final : public IQRMHAL {
 public:
  // The server-process reference taken here is dropped in Release when the count reaches zero,
  // which ties the server's life to its objects, as TearDown expects.
  StandInService() { CoAddRefServerProcess(); }
  // IUnknown, IDispatch and IQRMHAL all get the same IQRMHAL pointer with a counted reference; any
  // other IID gets E_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMHAL) {
      *ppv = static_cast<IQRMHAL*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
      CoReleaseServerProcess();
    }
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // Any process id and timeout lock successfully with status 0, whatever the caller sends.
  HRESULT LockScanner(LONG, LONG* status, DWORD) override {
    *status = 0;
    return S_OK;
  }
  HRESULT UnlockScanner(LONG* status) override {
    *status = 0;
    return S_OK;
  }
  HRESULT Control(LONG word, BSTR, BSTR*, VARIANT*, VARIANT*) override {
    if (word == QRMHAL_CC_SET_PROCESS_ID) ++g_processIds;
    return S_OK;
  }
  HRESULT Read(BSTR, BSTR, LONG) override { return S_OK; }

 private:
  std::atomic<ULONG> references_{1};
};

// Lives as a member of the fixture, so its counts are fixed values and Release never deletes it;
// QueryInterface hands out itself without counting.
class StandInFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The new object starts at one reference. QueryInterface adds the caller's and Release drops the
  // creator's, so the caller becomes the sole owner; when riid is refused, the object is deleted
  // at once.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    ++g_objects;
    auto* object = new StandInService;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class InProcConcurrency : public platform::testing::RootTest {
 protected:
  // The marshal table is registered before any call crosses apartments; this thread joins the
  // multithreaded apartment, while the server thread gets a single-threaded one.
  void SetUp() override {
    platform::register_marshal_table(kQRMHALMarshalTable);
    platform::testing::install_server_library(kTransferLibraryFile);
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    server_ = std::thread([this] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      platform::testing::serve_class("inproc_tests", kStandInClass, factory_, 60000);
      CoUninitialize();
    });
    // The socket file named after the class GUID under the COM directory signals that the server
    // is ready to take calls.
    const std::filesystem::path endpoint =
        platform::SystemRoot::com_dir() / (platform::format_guid(kStandInClass) + ".sock");
    // 500 tries 10 ms apart give about 5 s before the assert below fails the setup.
    for (int i = 0; i < 500 && !std::filesystem::exists(endpoint); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(endpoint));
  }
  void TearDown() override {
    // The server ends with its last object.
    server_.join();
    CoUninitialize();
  }

  StandInFactory factory_;
  std::thread server_;
};

// Eight threads spin until go turns true, so their opens on one shared client overlap as closely
// as possible.
TEST_F(InProcConcurrency, OpensAtOnceMakeOneServiceObject) {
  {
    const auto client = NewClient();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!go) std::this_thread::yield();
        if (CallControl(*client.get(), QRMHAL_CC_OPEN, kStandInOpen).hr == S_OK) ++opened;
        CoUninitialize();
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // All eight opens succeed, yet the counts below show one object and one process-id control.
    EXPECT_EQ(opened, 8);
  }
  EXPECT_EQ(g_objects, 1);
  EXPECT_EQ(g_processIds, 1);
}

// After a Configure with hosts[0], a producer thread runs 200 Produce calls while this thread
// makes 200 Configure calls that alternate the hosts (i % 2 gives 0, 1, 0, ...).
TEST_F(InProcConcurrency, ConfigureWithChangingHostsBesideProduce) {
  const auto client = NewClient();
  platform::ComPtr<IQRMModule> module;
  ASSERT_EQ(client->QueryInterface(IID_IQRMModule, module.put_void()), S_OK);
  ASSERT_EQ(CallControl(*client.get(), QRMHAL_CC_OPEN, kStandInOpen).hr, S_OK);
  LONG status = 0;
  ASSERT_EQ(client->LockScanner(static_cast<LONG>(platform::current_process_id()), &status, 100), S_OK);
  std::atomic<bool> cancel{false};
  std::atomic<unsigned> questions{0};
  // Both hosts share one cancel flag and one counter, so questions from either host add to one
  // total.
  const platform::ComPtr<IQRMModuleHost> hosts[2] = {scantool::make_module_host(cancel, &questions),
                                                     scantool::make_module_host(cancel, &questions)};
  const platform::Bstr settings(u"<Scanner/>");
  ASSERT_EQ(module->Configure(0, nullptr, 0, hosts[0].get(), settings.get()), S_OK);
  std::thread producer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      std::string error;
      const auto payload = scantool::RasterPayload::make(0x1000, 2, error);
      EXPECT_TRUE(payload) << error;
      for (int i = 0; payload && i < 200; ++i) EXPECT_EQ(module->Produce(payload->object()), S_OK);
    }
    CoUninitialize();
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(module->Configure(0, nullptr, 0, hosts[i % 2].get(), settings.get()), S_OK);
  }
  producer.join();
  EXPECT_GT(questions, 0u);
  EXPECT_EQ(client->UnlockScanner(&status), S_OK);
}

}  // namespace
}  // namespace inproctest
