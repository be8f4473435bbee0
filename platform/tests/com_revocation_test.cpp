// A local server's revocation: once CoRevokeClassObject has returned, the
// class object is the server's to destroy, also while the run-down of a
// client that held a server lock is still queued to the apartment.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

// {5D0C5E0E-3B7A-4C43-9E0B-2F6C1A7E9D41}
constexpr CLSID kRevokedClass{0x5D0C5E0E, 0x3B7A, 0x4C43, {0x9E, 0x0B, 0x2F, 0x6C, 0x1A, 0x7E, 0x9D, 0x41}};

// A class object that counts its locks and every call it gets once
// `revoked` is set.
class RevocationRecorder final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    note_call();
    *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override {
    note_call();
    return 2;
  }
  ULONG Release() override {
    note_call();
    return 1;
  }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override {
    note_call();
    return E_NOTIMPL;
  }
  HRESULT LockServer(BOOL lock) override {
    note_call();
    if (lock) ++locks;
    return S_OK;
  }

  std::atomic<bool> revoked{false};
  std::atomic<int> locks{0};
  std::atomic<int> calls_after_revocation{0};

 private:
  void note_call() {
    if (revoked) ++calls_after_revocation;
  }
};

using ComRevocationTest = testing::RootTest;

TEST_F(ComRevocationTest, TheRunDownOfAClientAfterTheRevocationLeavesTheClassObjectAlone) {
  RevocationRecorder factory;
  Event registered = Event::create(true, false);
  Event locked = Event::create(true, false);
  Event client_gone = Event::create(true, false);
  std::atomic<HRESULT> revocation{E_UNEXPECTED};
  std::thread server([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kRevokedClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    registered.set();
    // Serves the client's lock, then stops taking calls: the run-down of its
    // connection stays queued past the revocation.
    Waitable* const lock_taken[] = {&locked};
    for (int turn = 0; turn < 1000 && pumping_wait(lock_taken, 20) != WAIT_OBJECT_0; ++turn) {
    }
    client_gone.wait(10000);
    revocation = CoRevokeClassObject(cookie);
    factory.revoked = true;
    MSG msg;
    while (PeekMessage(&msg, nullptr, kCallDeliveryMessage, kCallDeliveryMessage, PM_REMOVE)) DispatchMessage(&msg);
    CoUninitialize();
  });

  ASSERT_EQ(registered.wait(10000), WAIT_OBJECT_0);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  IClassFactory* proxy = nullptr;
  EXPECT_EQ(CoGetClassObject(kRevokedClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&proxy)),
            S_OK);
  if (proxy) {
    EXPECT_EQ(proxy->LockServer(TRUE), S_OK);
    locked.set();
    proxy->Release();  // closes the connection with the lock still taken
  }
  locked.set();
  client_gone.set();
  server.join();
  CoUninitialize();

  EXPECT_EQ(revocation, S_OK);
  EXPECT_EQ(factory.locks, 1);
  EXPECT_EQ(factory.calls_after_revocation, 0);
}

}  // namespace
}  // namespace platform
