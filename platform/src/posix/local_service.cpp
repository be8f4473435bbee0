#include "../local_activation.h"

namespace platform::detail {

// No service manager runs here yet: a class served by a service cannot be
// started.
HRESULT start_local_service(const std::string&) { return CO_E_SERVER_EXEC_FAILURE; }

}  // namespace platform::detail
