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
