// The class object of a server's class, for servers whose class objects live
// as long as the server itself (a library's static object, or a local of a
// local server's main): their references are not counted.
#pragma once

#include "platform/com_interfaces.h"

namespace platform {

class StaticClassFactory final : public IClassFactory {
 public:
  // A new object of the class with one reference, which the caller takes
  // over; null when there is no memory.
  using Create = IUnknown* (*)();
  // LockServer(TRUE) calls it with true, LockServer(FALSE) with false: the
  // server counts these with its objects in what keeps it loaded or running.
  using Lock = void (*)(bool lock);

  // A class that can be aggregated creates through `(outer, riid, ppv)`
  // itself and gives its own results.
  using CreateAggregable = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

  StaticClassFactory(Create create, Lock lock) : create_(create), lock_(lock) {}
  StaticClassFactory(CreateAggregable create, Lock lock) : create_aggregable_(create), lock_(lock) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // With a CreateAggregable creator, what it answers. Otherwise
  // CLASS_E_NOAGGREGATION for an outer object, E_OUTOFMEMORY when `create`
  // gives nothing, else what the new object's QueryInterface answers (the
  // object is gone again when that fails).
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  Create create_ = nullptr;
  CreateAggregable create_aggregable_ = nullptr;
  Lock lock_;
};

}  // namespace platform
