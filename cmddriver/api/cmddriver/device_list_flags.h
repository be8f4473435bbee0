// The dwFlag values of the C API's GetDeviceList, which the driver and its
// callers share.
#pragma once

#include "platform/types.h"

namespace cmddriver {

inline constexpr DWORD kListSupported = 0;  // the present supported devices
inline constexpr DWORD kListTableRows = 1;  // every table row, placeholders for the absent ones
// Any other value: every found device of the table, of every family and
// transport.
inline constexpr DWORD kListAllFound = 0xFFFFFFFF;

}  // namespace cmddriver
