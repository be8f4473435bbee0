// The diagnostics-configuration server's interfaces as the sink uses them,
// with the identifiers the server registers, and a per-process class
// registry in place of COM activation: a server class is "installed" in a
// process when a factory is registered for its CLSID.
//
// Every method returns an HRESULT; any failure code counts as a failure of
// the call. Objects are shared (std::shared_ptr) in place of COM references.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"

inline constexpr CLSID CLSID_ZelDiagConfig = {
    0x45B835A2, 0x13B9, 0x4254, {0xBD, 0x73, 0x7B, 0x76, 0x07, 0xB1, 0x9E, 0x19}};
inline constexpr IID IID_IDiagConfig = {0x080AEA10, 0x544D, 0x4930, {0xA7, 0x30, 0xE7, 0x23, 0xC4, 0xC3, 0xEE, 0xED}};
inline constexpr IID IID_IDiagApplication = {
    0x2A3E6AFB, 0x6708, 0x401F, {0x97, 0x5E, 0xED, 0xF2, 0x36, 0x68, 0xF4, 0xBD}};
inline constexpr IID DIID__IZelDiagConfigEvents = {
    0x4910CBCE, 0x26EA, 0x46C2, {0xA5, 0xAB, 0xE5, 0xC7, 0x9E, 0x66, 0xDA, 0xA0}};

// The features of one application, by 1-based index.
class IDiagApplication {
 public:
  virtual ~IDiagApplication() = default;
  virtual HRESULT GetFeatureName(LONG index, std::u16string* name) = 0;
  virtual HRESULT GetFeatureCount(LONG* count) = 0;
};

// The server's configuration interface. Flag queries answer for the
// currently selected application of the current company.
class IDiagConfig {
 public:
  // The configuration-change event (DISPID 1); the handler returns 0.
  using ChangeCallback = std::function<HRESULT()>;

  virtual ~IDiagConfig() = default;
  // Flag word of a feature, for LookupFeatureFlag.
  virtual HRESULT GetFeatureFlag(const std::u16string& feature, ULONG* flags) = 0;
  // Flag word of a feature, for the refresh.
  virtual HRESULT GetFeatureFlagForRefresh(const std::u16string& feature, ULONG* flags) = 0;
  virtual HRESULT SetCompany(const std::u16string& company) = 0;
  virtual HRESULT SelectApplication(const std::u16string& application) = 0;
  // S_FALSE and a null object for an application the server does not know.
  virtual HRESULT GetApplication(const std::u16string& application, std::shared_ptr<IDiagApplication>* object) = 0;
  // Full path of the emitter library; may be empty.
  virtual HRESULT GetEmitterPath(std::u16string* path) = 0;
  // Advise: `callback` is called on a server thread after each change.
  virtual HRESULT Connect(ChangeCallback callback, DWORD* cookie) = 0;
  // Unadvise: returns once no call of that callback is in flight.
  virtual HRESULT Disconnect(DWORD cookie) = 0;
};

using DiagClassFactory = std::function<std::shared_ptr<IDiagConfig>()>;

// Installs (or with an empty factory, removes) the class in this process.
void RegisterDiagClassFactory(const CLSID& clsid, DiagClassFactory factory);
// REGDB_E_CLASSNOTREG when the class is not installed.
HRESULT CreateDiagConfigInstance(const CLSID& clsid, std::shared_ptr<IDiagConfig>* object);
