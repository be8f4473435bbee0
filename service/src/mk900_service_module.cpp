/*
 * Serves as the entry point of the service process. It starts the diagnostics sink, turns the
 * command line into one action, and then registers, unregisters or starts the server. The sink is
 * stopped on every path.
 */
#include "service/mk900_service_module.h"

#include "common/diag_sink.h"
#include "platform/wide_string.h"

using mk900service::CommandAction;

HRESULT CQRMHALMK900ServiceModule::WinMain(std::u16string_view command_line) {
  const int instance = InitServiceInstance();
  StartDiagSink(u"Halvorn", u"MK900HAL");
  // When InitServiceInstance returns -1, no command runs and the result is -1.
  const HRESULT result = instance == -1 ? -1 : RunCommand(mk900service::scan_command_line(command_line));
  StopDiagSink();
  return result;
}

void CQRMHALMK900ServiceModule::AddCommonRGSReplacements(platform::Registrar& registrar) {
  registrar.add_replacement("APPID", platform::to_utf8(m_strAppId));
}

HRESULT CQRMHALMK900ServiceModule::RunCommand(CommandAction action) {
  // Per-user mode is set before the switch, so both the register and the unregister paths use it.
  if (action == CommandAction::kUnregServerPerUser || action == CommandAction::kRegServerPerUser) SetPerUser(true);
  switch (action) {
    case CommandAction::kUnregServer:
    case CommandAction::kUnregServerPerUser: {
      const HRESULT hr = UnregisterServer(TRUE, nullptr);
      // The AppID is removed only after the server has unregistered; registration runs in the
      // other order, with the AppID first.
      return FAILED(hr) ? hr : UnregisterAppId();
    }
    case CommandAction::kRegServer:
    case CommandAction::kRegServerPerUser:
    case CommandAction::kService: {
      // Only kService registers the AppID with the flag set.
      const HRESULT hr = RegisterAppId(action == CommandAction::kService);
      return FAILED(hr) ? hr : RegisterServer(TRUE, nullptr);
    }
    // kStart, like any value that leaves the switch, falls through to Start.
    case CommandAction::kStart: break;
  }
  return Start();
}
