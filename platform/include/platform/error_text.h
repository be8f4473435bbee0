// The system's message text of an HRESULT, as FormatMessage gives it for the
// results this system passes around.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

// The text of a known HRESULT (the standard COM failures and the HRESULTs
// of the Windows errors the layer reports); "Unknown error 0x%08X" for any
// other.
std::u16string hresult_text(HRESULT hr);

}  // namespace platform
