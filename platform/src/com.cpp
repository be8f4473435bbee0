/*
 * Implements COM initialisation and activation. Each thread counts its CoInitializeEx calls and
 * keeps the model it chose, and a single-threaded apartment also switches its message queue on and
 * off. CoCreateInstance asks CoGetClassObject for a class factory. An in-process request looks up
 * the class's InprocServer32 path in the registry, accepts it only inside the root's install
 * folders, loads the library once per path and calls its DllGetClassObject; a class not registered
 * in process falls back to the local server. Loaded libraries live in a process-wide map under one
 * mutex, and CoFreeUnusedLibraries drops those that no activation is using and that agree to
 * unload.
 */
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apartment.h"
#include "local_activation.h"
#include "platform/install_location.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace platform {
namespace {

// The calling thread's membership of an apartment.
struct ThreadApartment {
  // Nested CoInitializeEx calls still open; at 0 the thread is in no apartment, whatever `model`
  // holds.
  DWORD initialisations = 0;
  DWORD model = COINIT_MULTITHREADED;
};

thread_local ThreadApartment t_apartment;

DWORD model_of(DWORD coinit) {
  // Only the COINIT_APARTMENTTHREADED bit is looked at; any other bits give the multithreaded
  // model.
  return (coinit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
}

// A loaded in-process server library and its two exports.
struct ServerLibrary {
  Module module;
  DllGetClassObjectFunction* get_class_object = nullptr;
  DllCanUnloadNowFunction* can_unload_now = nullptr;
  // Activations between the lookup and DllGetClassObject's return, which
  // CoFreeUnusedLibraries must not pull the library from under.
  int activating = 0;
};

// The process's loaded server libraries by path, kept for the life of the
// process.
struct ServerLibraries {
  std::mutex mutex;
  std::map<std::filesystem::path, ServerLibrary> by_path;
};

ServerLibraries& server_libraries() {
  // Never deleted, so the map is still usable during static destruction and its modules are not
  // unloaded at exit.
  static ServerLibraries* libraries = new ServerLibraries;
  return *libraries;
}

void report(const std::string& clsid_text, const std::string& path, const char* reason) {
  std::fprintf(stderr, "mk900 COM: in-process server \"%s\" of class %s not loaded: %s\n", path.c_str(),
               clsid_text.c_str(), reason);
}

// The library registered for `clsid`, loaded and counted as activating, or
// a failure.
HRESULT find_server(REFCLSID clsid, ServerLibrary*& found) {
  const std::string clsid_text = format_guid(clsid);
  RegKey key;
  std::string path_text;
  // A missing key, a missing default value or an empty path all count as an unregistered class,
  // which lets CoGetClassObject try a local server next.
  if (key.open(HKEY_CLASSES_ROOT, "CLSID\\" + clsid_text + "\\InprocServer32") != ERROR_SUCCESS ||
      key.get_string("", path_text) != ERROR_SUCCESS || path_text.empty()) {
    return REGDB_E_CLASSNOTREG;
  }
  const std::filesystem::path path(path_text);
  // A path outside the install folders gets the same code as an unregistered class, so a local
  // server may still be tried.
  if (!in_install_folders(path)) {
    report(clsid_text, path_text, "the path is not inside the root's install folders");
    return REGDB_E_CLASSNOTREG;
  }
  ServerLibraries& libraries = server_libraries();
  // The lock covers lookup, load and the activation count, so two threads asking for the same path
  // load it once.
  std::lock_guard lock(libraries.mutex);
  auto it = libraries.by_path.find(path);
  if (it == libraries.by_path.end()) {
    ServerLibrary library;
    // A library that fails here is not cached, so a later activation tries to load it again.
    library.module = Module::load(path.parent_path(), path.filename().native());
    if (!library.module) {
      report(clsid_text, path_text, "the library does not load");
      return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    library.get_class_object = library.module.function<DllGetClassObjectFunction>("DllGetClassObject");
    library.can_unload_now = library.module.function<DllCanUnloadNowFunction>("DllCanUnloadNow");
    // DllCanUnloadNow is optional (without it CoFreeUnusedLibraries keeps the library);
    // DllGetClassObject is required, and the module is released as `library` leaves scope.
    if (!library.get_class_object) {
      report(clsid_text, path_text, "the library exports no DllGetClassObject");
      return CO_E_ERRORINDLL;
    }
    it = libraries.by_path.emplace(path, std::move(library)).first;
  }
  // The pointer stays valid after the lock is released: std::map nodes do not move, and
  // CoFreeUnusedLibraries erases no entry whose count is above 0.
  ++it->second.activating;
  found = &it->second;
  return S_OK;
}

HRESULT inproc_class_object(REFCLSID clsid, REFIID riid, void** ppv) {
  ServerLibrary* library = nullptr;
  const HRESULT hr = find_server(clsid, library);
  if (FAILED(hr)) return hr;
  // Called without the lock, so that a server may activate other classes
  // from another thread meanwhile; the count keeps the library loaded.
  const HRESULT result = library->get_class_object(clsid, riid, ppv);
  ServerLibraries& libraries = server_libraries();
  std::lock_guard lock(libraries.mutex);
  // Lowered under the same lock CoFreeUnusedLibraries reads the count under.
  --library->activating;
  return result;
}

}  // namespace

bool detail::in_single_threaded_apartment() {
  return t_apartment.initialisations > 0 && t_apartment.model == COINIT_APARTMENTTHREADED;
}

}  // namespace platform

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  if (reserved) return E_INVALIDARG;
  platform::ThreadApartment& apartment = platform::t_apartment;
  const DWORD model = platform::model_of(coinit);
  // A repeated call must ask for the same model; it only adds to the count and answers S_FALSE.
  if (apartment.initialisations > 0) {
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.initialisations;
    return S_FALSE;
  }
  apartment.initialisations = 1;
  apartment.model = model;
  if (model == COINIT_APARTMENTTHREADED) platform::detail::begin_apartment();
  return S_OK;
}

void CoUninitialize() {
  platform::ThreadApartment& apartment = platform::t_apartment;
  // A call on an uninitialised thread is ignored; only the call that brings the count to 0 ends
  // the apartment.
  if (apartment.initialisations == 0 || --apartment.initialisations > 0) return;
  if (apartment.model == COINIT_APARTMENTTHREADED) platform::detail::end_apartment();
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (server_info) return E_INVALIDARG;
  // Activation needs CoInitializeEx on the calling thread, in either model.
  if (platform::t_apartment.initialisations == 0) return CO_E_NOTINITIALIZED;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & CLSCTX_INPROC_SERVER) hr = platform::inproc_class_object(clsid, riid, ppv);
  // Only an unregistered in-process class falls through to the local server; a library that fails
  // to load or lacks DllGetClassObject returns its own error.
  if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER)) {
    hr = platform::detail::local_server_class_object(clsid, riid, ppv);
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  // The factory reference is dropped whether or not creation succeeded.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  platform::ServerLibraries& libraries = platform::server_libraries();
  std::vector<platform::ServerLibrary> unused;
  {
    std::lock_guard lock(libraries.mutex);
    for (auto it = libraries.by_path.begin(); it != libraries.by_path.end();) {
      platform::ServerLibrary& library = it->second;
      // Libraries in mid-activation are skipped without being asked; DllCanUnloadNow is asked
      // under the lock, so no activation can start on that library meanwhile.
      if (library.activating == 0 && library.can_unload_now && library.can_unload_now() == S_OK) {
        unused.push_back(std::move(library));
        it = libraries.by_path.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Unloaded without the lock: a library's destructors may use the runtime.
}

HRESULT CoInitializeSecurity(const void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) { return S_OK; }

// A request for 0 bytes still gets a block of its own, since malloc(0) may return null.
void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes != 0 ? bytes : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  // A null text yields a value-initialised CLSID and succeeds.
  if (!text) {
    *clsid = CLSID{};
    return S_OK;
  }
  // Text that is not well-formed UTF-16, or that parse_guid rejects, gives CO_E_CLASSSTRING.
  const auto utf8 = platform::try_to_utf8(platform::wide_view(text));
  const auto parsed = utf8 ? platform::parse_guid(*utf8) : std::nullopt;
  if (!parsed) return CO_E_CLASSSTRING;
  *clsid = *parsed;
  return S_OK;
}
