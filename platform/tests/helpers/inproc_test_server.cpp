// An in-process server library for the activation tests: one class whose
// objects add numbers. It may be unloaded while no object and no lock of its
// class factory is left.
#include <atomic>

#include "inproc_test_server.h"
#include "platform/class_factory.h"

namespace {

std::atomic<long> g_objects_and_locks{0};

class TestObject final : public IInprocTestObject {
 public:
  TestObject() { ++g_objects_and_locks; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IInprocTestObject) {
      *ppv = static_cast<IInprocTestObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }

 private:
  ~TestObject() { --g_objects_and_locks; }
  std::atomic<ULONG> references_{1};
};

platform::StaticClassFactory g_factory([] { return static_cast<IUnknown*>(new TestObject); },
                                       [](bool lock) { lock ? ++g_objects_and_locks : --g_objects_and_locks; });

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_InprocTestObject) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_objects_and_locks == 0 ? S_OK : S_FALSE;
}
