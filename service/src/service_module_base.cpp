/*
 * MessageBox writes its text to stderr as one line, prefixed with the service name.
 */
#include "service/service_module_base.h"

#include <cstdio>

#include "platform/wide_string.h"

void CServiceModuleBase::MessageBox(std::u16string_view text) const {
  const std::string line = platform::to_utf8(m_szServiceName) + ": " + platform::to_utf8(text) + "\n";
  std::fputs(line.c_str(), stderr);
}
