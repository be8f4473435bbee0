// The program's object map: its ten COM classes, one per row of the
// instance table. Each entry has the creator of its class's objects;
// InitServiceInstance clears the creators of the nine classes this copy
// does not serve, so only its own class gets a class object.
#pragma once

#include <span>

#include "platform/com_interfaces.h"

struct ObjectMapEntry {
  const CLSID* pclsid;
  // Makes an object and answers `riid` of it; null once the entry is
  // cleared.
  HRESULT (*pfnCreateInstance)(IUnknown* outer, REFIID riid, void** ppv);
};

std::span<ObjectMapEntry> ObjectMap();

// The class object of one entry: makes objects with the entry's creator;
// LockServer counts in the server-process count, as each object does.
class ObjectMapClassFactory final : public IClassFactory {
 public:
  explicit ObjectMapClassFactory(const ObjectMapEntry& entry) : entry_(entry) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  // The module owns it for the registration's life.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  const ObjectMapEntry& entry_;
};
