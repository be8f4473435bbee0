// MK900HS: the scanner service program. Each installed copy is named for the
// scanner instance it serves (<root>/Windows/MK900HS_<instance>_<digit>.exe).
// Its arguments, joined by blanks, are its command line:
//   -RegServer, -UnregServer, -RegServerPerUser, -UnregServerPerUser, -Service
// The result goes to standard error as "exit code 0x%08X"; the exit status
// is its low 8 bits (1 for a failure whose low bits are zero).
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mk900/qrmhal.h"
#include "platform/com.h"
#include "platform/system_root.h"
#include "service/command_line.h"
#include "service/mk900_service_module.h"
#include "service/open_file_budget.h"

CQRMHALMK900ServiceModule _AtlModule;

namespace {

constexpr char kUsage[] =
    "usage: MK900HS_<instance>_<digit>.exe [-RegServer | -UnregServer | -RegServerPerUser | -UnregServerPerUser |\n"
    "                                       -Service]\n"
    "The scanner service program. Installed as <root>/Windows/MK900HS_<instance>_<digit>.exe, it serves the\n"
    "scanner of device-class instance <instance> through the COM class of <digit>. The switches register it\n"
    "(-Service also as a service of the service manager) or remove its registration.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The service loads its driver libraries from the root: a root that
  // another user could have planted code in is refused before anything.
  if (std::string problem; !platform::SystemRoot::check(problem)) {
    std::fprintf(stderr, "refusing the system root: %s\nexit code 0x%08X\n", problem.c_str(),
                 static_cast<unsigned>(E_ACCESSDENIED));
    return mk900service::exit_status(E_ACCESSDENIED);
  }
  // Blocks of a mebibyte and more (requests and replies of up to 64 MiB,
  // their arrays) come from the system and go back to it when freed. The C
  // library would otherwise raise this bound to the size of each large block
  // freed, and keep later blocks of that size, once freed, in the process:
  // a client's large requests would leave the service tens of MiB larger
  // after it went.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const size_t open_file_limit = mk900service::RaiseOpenFileLimit();
  platform::register_marshal_table(kQRMHALMarshalTable);
  SetHALScannerModule(&_AtlModule);
  const HRESULT result = _AtlModule.WinMain(mk900service::join_arguments(argc, argv));
  if (FAILED(result)) mk900service::ReportOpenFileShortage(open_file_limit);
  std::fprintf(stderr, "exit code 0x%08X\n", static_cast<unsigned>(result));
  return mk900service::exit_status(result);
}
