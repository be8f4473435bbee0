// The in-process client's registration: its application identity, its
// class (ProgIDs, CLSID key with InprocServer32 and threading model "Both",
// the module category) and its type library's record, under HKCR or, per
// user, under HKCU\Software\Classes. The AppID and CLSID keys themselves are
// never removed.
#pragma once

#include <filesystem>

#include "platform/types.h"

namespace inproc {

// Switches per-user registration on for the rest of the process.
void SetPerUserRegistration();

// The application identity, then the class, then the type library's
// record, for the library file `module`; the first failure ends it.
HRESULT RegisterModule(const std::filesystem::path& module);
// The class, the type library's record, then the application identity.
HRESULT UnregisterModule(const std::filesystem::path& module);

}  // namespace inproc
