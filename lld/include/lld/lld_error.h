// The library's result codes (LLDError) with their fixed English texts, and
// the Result document that every Control call and every failing Read reply
// with:
//
//   <Result><ErrorCode>%d</ErrorCode><Description>text</Description></Result>
//
// A code that is not the library's own (0 for success, the command driver's
// mapped status codes) takes its text from the device object of the call, or
// "Unknown Error Code" when the call had none.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace lld {

inline constexpr DWORD LLD_E_PAPER_JAM = 2;
inline constexpr DWORD LLD_E_ADF_CABLE = 75;
inline constexpr DWORD LLD_E_NO_CONNECTION = 32768;
inline constexpr DWORD LLD_E_TIMEOUT = 32769;
inline constexpr DWORD LLD_E_INTERNAL = 32770;
inline constexpr DWORD LLD_E_INVALID_HANDLE = 32771;
inline constexpr DWORD LLD_E_INVALID_XML = 32772;
inline constexpr DWORD LLD_E_INVALID_PARAM = 32773;
inline constexpr DWORD LLD_E_INVALID_VALUE = 32774;
inline constexpr DWORD LLD_E_WRONG_SEQUENCE = 32775;
inline constexpr DWORD LLD_E_IN_USE = 32776;
inline constexpr DWORD LLD_E_NO_MEMORY = 32777;
inline constexpr DWORD LLD_E_NOT_IMPLEMENTED = 32778;
inline constexpr DWORD LLD_E_LAMP_WARMUP = 32779;
inline constexpr DWORD LLD_E_VALUE_ADJUSTED = 32780;

// The text of one of the codes above; null for every other code.
const char16_t* LLDErrorText(DWORD code);

// The text a code takes when no device object can describe it.
inline constexpr char16_t kUnknownErrorCodeText[] = u"Unknown Error Code";

// The Result document for `code` (written as a signed decimal) and `text`
// (inserted unchanged).
std::u16string ResultDocument(DWORD code, std::u16string_view text);

}  // namespace lld
