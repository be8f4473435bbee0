// The service program's one module, CQRMHALMK900ServiceModule, and its entry:
//   1. the instance from the program path (InitServiceInstance);
//   2. the diagnostics sink, whatever step 1 gave;
//   3. no instance: -1;
//   4. a registration switch runs its pair of steps (the second only after
//      the first succeeded) and its HRESULT is the result; without one the
//      program runs (Start: as the service, or as a plain local server);
//   5. the diagnostics sink stops in every case.
#pragma once

#include <string_view>

#include "service/command_line.h"
#include "service/qrmhal_scanner.h"
#include "service/qrmhal_service_module.h"

class CQRMHALMK900ServiceModule final : public CQRMHALServiceModuleT<CQRMHALScanner> {
 public:
  CQRMHALMK900ServiceModule() : CLogClientSet(u"HAL Service Module") {}

  // The AppID of the program and of its service start.
  const std::u16string& GetAppId() const { return m_strAppId; }

  // The program entry over its command line; the process's exit code.
  HRESULT WinMain(std::u16string_view command_line);

 protected:
  // Every script also gets APPID.
  void AddCommonRGSReplacements(platform::Registrar& registrar) override;

 private:
  HRESULT RunCommand(mk900service::CommandAction action);
};
