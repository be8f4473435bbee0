// The service-module base of the service program: the state a Windows
// service keeps in its module (service name, status handle and record,
// whether it runs as a service, delayed shutdown, lock count) and the
// message box of its registration failures.
#pragma once

#include <string>
#include <string_view>

#include "platform/service_manager.h"
#include "platform/types.h"
#include "service/service_instance.h"

class CServiceModuleBase {
 public:
  CServiceModuleBase() = default;
  virtual ~CServiceModuleBase() = default;
  CServiceModuleBase(const CServiceModuleBase&) = delete;
  CServiceModuleBase& operator=(const CServiceModuleBase&) = delete;

  // A message box: one line "<service name>: <text>" on standard error.
  void MessageBox(std::u16string_view text) const;

  // At most 255 characters; the string table's default until the program
  // path gives one.
  std::u16string m_szServiceName{mk900service::kDefaultServiceName};
  SERVICE_STATUS_HANDLE m_hServiceStatus{};
  SERVICE_STATUS m_status{};
  bool m_bService = false;
  bool m_bDelayShutdown = true;
  LONG m_nLockCnt = 0;
};
