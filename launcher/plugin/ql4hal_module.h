// CQL4HALModule: the launcher plug-in's module. It keeps the lock count
// (live objects of its class and class-object locks, which DllCanUnloadNow
// reads), serves the class object of its one class, Scanner_MK900, and
// registers the module: its application identity, its class with the
// ProgIDs and the launcher's hardware-module category, and its type
// library's record, under HKCR or, per user, under HKCU\Software\Classes.
// The AppID, CLSID and TypeLib keys themselves are never removed.
#pragma once

#include <atomic>
#include <filesystem>

#include "platform/bstr.h"
#include "platform/com_interfaces.h"

class CQL4HALModule {
 public:
  // Finds the library's file, at each registration of the class; empty
  // when it cannot tell, which fails the registration before anything of
  // the class is written.
  using ModulePath = std::filesystem::path (*)();

  void Lock() { ++m_nLockCnt; }
  void Unlock() { --m_nLockCnt; }
  long GetLockCount() const { return m_nLockCnt; }

  // The class object of CLSID_Scanner_MK900; its references are not
  // counted (it lives as long as the library), its LockServer counts in
  // the lock count. CLASS_E_CLASSNOTAVAILABLE for another class.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

  // The application identity, then the class and the type library's
  // record; the first failure ends it, leaving what was written.
  HRESULT RegisterServer(ModulePath module);
  // The class and the type library's record, then the application
  // identity.
  HRESULT UnregisterServer(ModulePath module);
  // DllInstall: a command line of "user" (in any case, nothing more)
  // registers for the current user from then on. Installing registers and,
  // when that fails, unregisters again, answering the registration's
  // result; uninstalling unregisters.
  HRESULT Install(BOOL install, LPCOLESTR command_line, ModulePath module);

 private:
  std::atomic<long> m_nLockCnt{0};
  std::atomic<bool> m_bPerUser{false};
};

// The library's module object.
CQL4HALModule& QL4HALModule();
