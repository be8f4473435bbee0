// The in-process client's module state: its lock count (live objects of
// the class and class-object locks, which DllCanUnloadNow reads) and the
// one class object of its object map.
#pragma once

#include "platform/com_interfaces.h"

namespace inproc {

void LockModule();
void UnlockModule();
long ModuleLockCount();

// The class object of CLSID_QRMHALMK900InProc; its references are not
// counted (it lives as long as the library), its LockServer counts in the
// lock count. CLASS_E_CLASSNOTAVAILABLE for another class.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace inproc
