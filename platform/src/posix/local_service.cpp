#include <cstdio>

#include "../local_activation.h"
#include "platform/service_manager.h"
#include "platform/wide_string.h"

namespace platform::detail {

// A service that runs already counts as started: its class's endpoint may
// just not be up yet.
HRESULT start_local_service(const std::string& service_name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return HRESULT_FROM_WIN32(last_error());
  const std::u16string name = to_utf16(service_name);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START);
  DWORD error = service ? ERROR_SUCCESS : last_error();
  if (service) {
    if (!StartServiceW(service, 0, nullptr)) error = last_error();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  if (error == ERROR_SUCCESS || error == ERROR_SERVICE_ALREADY_RUNNING) return S_OK;
  std::fprintf(stderr, "mk900 COM: service %s not started: error %u\n", service_name.c_str(), error);
  return CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace platform::detail
