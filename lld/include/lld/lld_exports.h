// The library's two exports, bound by name by its host ("Control", "Read").
// Strings cross as BSTRs: every output BSTR is allocated here and freed by
// the caller. Both return TRUE when the call ended with 0.
//
// Control(handle, code, XML in, XML out, input, input size, output, output
// size in/out, Result out): runs one control code (control_codes.h) and
// writes the Result document of the call (lld_error.h) into *pstrResult.
// Exceptions: the reset-hardware code returns 32778 at once and writes
// nothing; a null pstrResult returns FALSE and runs nothing.
//
// Read(handle, buffer, size in/out, metadata out, boundary out): on failure
// *pstrMetaOut receives the Result document, unless pstrMetaOut is null.
#pragma once

#include <cstddef>

#include "platform/bstr.h"
#include "platform/types.h"

extern "C" {
__attribute__((visibility("default"))) BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn,
                                                    BSTR* pstrXMLOut, BYTE* pIn, size_t stSizeIn, BYTE* pOut,
                                                    size_t* pstOutBuffSize, BSTR* pstrResult);
__attribute__((visibility("default"))) BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut,
                                                 BSTR* pstrMetaOut, DWORD* pdwBoundary);
}

using PFN_LLDControl = decltype(&Control);
using PFN_LLDRead = decltype(&Read);
