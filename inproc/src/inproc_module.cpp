/*
 * Keeps the module's lock count in an atomic and holds one static class factory. The factory's
 * lock callback maps LockServer(true) and LockServer(false) to LockModule and UnlockModule, and
 * GetClassObject hands it out for the one class it serves.
 */
#include "inproc_module.h"

#include <atomic>

#include "mk900/qrm_module.h"
#include "mk900_inproc.h"
#include "platform/class_factory.h"

namespace inproc {

namespace {

std::atomic<long> g_lockCount{0};

platform::StaticClassFactory g_classObject(&CQRMHALMK900InProc::CreateInstance,
                                           [](bool lock) { lock ? LockModule() : UnlockModule(); });

}  // namespace

void LockModule() { ++g_lockCount; }
void UnlockModule() { --g_lockCount; }
long ModuleLockCount() { return g_lockCount; }

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_QRMHALMK900InProc) return CLASS_E_CLASSNOTAVAILABLE;
  return g_classObject.QueryInterface(riid, ppv);
}

}  // namespace inproc
