// The class and interface of the test local server program, shared by the
// program and the tests that activate it out of process. The interface takes
// every argument kind the marshaller carries.
#pragma once

#include "platform/com_marshal.h"

// {3F6A1C2E-9B47-4D85-A0E3-5C7B8D9E1F20}
inline constexpr CLSID CLSID_LocalTestObject{
    0x3F6A1C2E, 0x9B47, 0x4D85, {0xA0, 0xE3, 0x5C, 0x7B, 0x8D, 0x9E, 0x1F, 0x20}};
// {A14E7D30-2C58-4B6F-8E91-0D3F6A2B7C45}
inline constexpr IID IID_ILocalTestObject{0xA14E7D30, 0x2C58, 0x4B6F, {0x8E, 0x91, 0x0D, 0x3F, 0x6A, 0x2B, 0x7C, 0x45}};

inline constexpr char kLocalTestServerFile[] = "mk900-com-test-server";
// Where the server appends what it did, one line each: "started <argv[0]>
// <argv[1]>", "begin", "end", "pumping", "array", "released".
inline constexpr char kLocalTestServerLogVariable[] = "MK900_TEST_SERVER_LOG";

// Control's codes.
enum LocalTestCode : LONG {
  kEcho = 1,       // text_out = text_in, value_inout = value_in; S_OK
  kDescribe = 2,   // text_out = what arrived; E_INVALIDARG for a null text_out
  kWriteFour = 3,  // 0x11223344 into value_inout's value field, vt kept; 12
  kResult = 4,     // returns value_in's VT_UI4, with text_out "set" and value_inout VT_I4 7
  kNewArray = 5,   // value_inout = a new array of value_in's VT_UI4 bytes (byte i = i & 0xFF; logged "array"); 12
  kUnsendable = 6  // value_inout gets a kind that cannot travel
};

// Wait's modes.
enum LocalTestWait : LONG {
  kProcessId = 0,  // value = the server's process id
  kSleep = 1,      // sleeps `milliseconds`, or until its client leaves (logged "begin", "end"); value = 1
  kPump = 2,       // a pumping wait of `milliseconds` for kSignal (logged "pumping"); value = 1 when signalled, else 0
  kSignal = 3      // signals the waiting kPump; value = 1
};

class ILocalTestObject : public IDispatch {
 public:
  virtual HRESULT Control(LONG code, BSTR text_in, BSTR* text_out, VARIANT* value_in, VARIANT* value_inout) = 0;
  virtual HRESULT Wait(LONG mode, LONG* value, DWORD milliseconds) = 0;

 protected:
  ~ILocalTestObject() = default;
};

class LocalTestProxy final : public platform::RemoteObject<ILocalTestObject, IID_ILocalTestObject> {
 public:
  using RemoteObject::RemoteObject;
  HRESULT Control(LONG code, BSTR text_in, BSTR* text_out, VARIANT* value_in, VARIANT* value_inout) override {
    return call(0, code, text_in, text_out, value_in, value_inout);
  }
  HRESULT Wait(LONG mode, LONG* value, DWORD milliseconds) override { return call(1, mode, value, milliseconds); }
};

namespace local_test {
using enum platform::WireKind;
inline constexpr platform::MarshalMethod kMethods[] = {
    platform::marshal_method<&ILocalTestObject::Control, kLongIn, kBstrIn, kBstrOut, kVariantIn, kVariantInOut>(7),
    platform::marshal_method<&ILocalTestObject::Wait, kLongIn, kLongOut, kDwordIn>(8),
};
}  // namespace local_test

inline constexpr platform::MarshalTable kLocalTestTable{IID_ILocalTestObject, local_test::kMethods,
                                                        platform::make_proxy<LocalTestProxy>};
