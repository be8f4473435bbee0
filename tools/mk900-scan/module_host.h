// The pipeline host's object that a scanner module keeps from Configure:
// Produce asks it whether the user cancelled (the flag Ctrl-C sets).
#pragma once

#include <atomic>

#include "mk900/qrm_module.h"
#include "platform/com_ptr.h"

namespace scantool {

// A new host object reading `cancel`; each question the module asks adds
// one to `questions` when given. Both must outlive every reference the
// module keeps.
platform::ComPtr<IQRMModuleHost> make_module_host(const std::atomic<bool>& cancel,
                                                  std::atomic<unsigned>* questions = nullptr);

}  // namespace scantool
