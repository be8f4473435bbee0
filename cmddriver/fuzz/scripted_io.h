// A scanner object of a device family over a transport whose device answers
// come from a fuzz input: every read of `length` bytes takes the input's
// next `length` bytes, or fails with 129 when fewer are left; writes are
// taken and dropped. The object is built and torn down per input, without
// access control (none is made without the driver's start).
#pragma once

#include <memory>

#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "scripted_answers.h"

namespace fuzzing {

// `Transport` with DoIo replaced by the scripted device.
template <class Transport>
class ScriptedTransport : public Transport {
 public:
  explicit ScriptedTransport(ScriptedAnswers& answers) : answers_(answers) {}
  BOOL DoIo(BYTE*, DWORD, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD) override {
    if (dwWriteLen == 0 && dwReadLen != 0 && !answers_.take(buffer, dwReadLen)) {
      gErrorCode = kErrNoDevice;
      return FALSE;
    }
    return TRUE;
  }

 private:
  ScriptedAnswers& answers_;
};

// `Scanner` on `transport`, which it does not own.
template <class Scanner>
class ScriptedScanner : public Scanner {
 public:
  explicit ScriptedScanner(CIoObject& transport) { this->m_pIoObject = &transport; }
  ~ScriptedScanner() override { this->m_pIoObject = nullptr; }
  InquiryData& inquiry() { return this->m_Inquiry; }
};

}  // namespace fuzzing
