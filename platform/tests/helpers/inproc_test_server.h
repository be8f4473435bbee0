// The class and interface of the test in-process server library, shared by
// the library and the tests that activate it.
#pragma once

#include "platform/com_interfaces.h"

// {6E0C2B7A-5D51-4C8E-9E47-2F9B0C3A7D11}
inline constexpr CLSID CLSID_InprocTestObject{
    0x6E0C2B7A, 0x5D51, 0x4C8E, {0x9E, 0x47, 0x2F, 0x9B, 0x0C, 0x3A, 0x7D, 0x11}};
// {0B9F4E63-8A2D-4F7C-B1A5-6C3E9D2F8A40}
inline constexpr IID IID_IInprocTestObject{
    0x0B9F4E63, 0x8A2D, 0x4F7C, {0xB1, 0xA5, 0x6C, 0x3E, 0x9D, 0x2F, 0x8A, 0x40}};

inline constexpr char kInprocTestServerFile[] = "libmk900_inproc_test_server.so";

class IInprocTestObject : public IUnknown {
 public:
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;

 protected:
  ~IInprocTestObject() = default;
};
