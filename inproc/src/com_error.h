// The failure of a call on another COM object (the partner scanner's
// client), raised where a step cannot go on. The routed operations may let
// it pass; every COM face of the in-process class catches it and returns
// its HRESULT, so nothing is thrown to a caller.
#pragma once

#include <new>

#include "platform/types.h"

struct ComError {
  HRESULT hr;
};

// Raises ComError for a failing result; passes any other through.
inline HRESULT ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw ComError{hr};
  return hr;
}

// Runs a face's body: a ComError becomes its HRESULT, a memory shortage
// E_OUTOFMEMORY.
template <class Body>
HRESULT AtFace(Body&& body) noexcept {
  try {
    return body();
  } catch (const ComError& error) {
    return error.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
