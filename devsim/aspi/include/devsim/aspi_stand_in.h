// What the tests tell the ASPI layer stand-in (libwnaspi32.so): values in
// the root's registry, read afresh at each request.
#pragma once

namespace devsim::aspi_stand_in {

// Below HKEY_LOCAL_MACHINE.
inline constexpr char kSettingsKey[] = "SOFTWARE\\MK900 Test\\WNASPI32";
// DWORD; nonzero: a request that asks for a completion event is answered
// pending and completed by the layer's own thread, which then signals the
// event. Absent or 0: every request completes before the call returns.
inline constexpr char kPendingValue[] = "Pending";

}  // namespace devsim::aspi_stand_in
