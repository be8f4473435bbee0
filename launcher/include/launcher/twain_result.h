// The session's result word: the TWAIN return code in bits 0-15 and the
// condition code in bits 16-31; 0 is success.
#pragma once

#include "launcher/twain_protocol.h"

constexpr TW_UINT32 TwainResult(TW_UINT16 return_code, TW_UINT16 condition) {
  return (TW_UINT32{condition} << 16) | return_code;
}
constexpr TW_UINT16 ReturnCodeOf(TW_UINT32 result) { return static_cast<TW_UINT16>(result & 0xFFFF); }
constexpr TW_UINT16 ConditionOf(TW_UINT32 result) { return static_cast<TW_UINT16>(result >> 16); }

// Results the session makes itself.
// The source's entry point threw, or a reply carried no container.
inline constexpr TW_UINT32 kTwainBummer = TwainResult(TWRC_FAILURE, TWCC_BUMMER);
// No event object, or a container that could not be allocated or locked.
inline constexpr TW_UINT32 kTwainLowMemory = TwainResult(TWRC_FAILURE, TWCC_LOWMEMORY);
// A container or item type the session cannot handle.
inline constexpr TW_UINT32 kTwainBadValue = TwainResult(TWRC_FAILURE, TWCC_BADVALUE);
// The operation is not allowed in the session's state, or the source could
// not be loaded or bound.
inline constexpr TW_UINT32 kTwainSeqError = TwainResult(TWRC_FAILURE, TWCC_SEQERROR);
// A capability the source does not support.
inline constexpr TW_UINT32 kTwainCapUnsupported = TwainResult(TWRC_FAILURE, TWCC_CAPUNSUPPORTED);
