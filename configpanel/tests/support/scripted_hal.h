// ScriptedHal: an in-process IQRMHAL that answers Control from fixture
// documents or given results and records every call. For what the real
// service over the emulator cannot show: documents the MK900 never sends,
// the exact SET_CURRENT documents, and failures at a chosen call.
//
// An answer is the next one queued for the code (AnswerOnce), else the
// code's standing answer (Answer), else E_NOTIMPL. The other IQRMHAL
// methods answer S_OK.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mk900/qrmhal.h"
#include "platform/com_ptr.h"
#include "platform/dispatch.h"

class ScriptedHal final : public platform::DispatchObject<IQRMHAL> {
 public:
  struct Call {
    LONG code = 0;
    std::u16string xml_in;
    bool xml_in_null = true;
    VARTYPE in_kind = VT_EMPTY;
    VARTYPE out_kind = VT_EMPTY;
  };
  struct Reply {
    HRESULT hr = S_OK;
    std::u16string xml;  // written to the XML output when not empty
  };

  static platform::ComPtr<ScriptedHal> Create();

  void Answer(LONG code, HRESULT hr, std::u16string xml = {});
  void AnswerOnce(LONG code, HRESULT hr, std::u16string xml = {});
  std::vector<Call> calls() const { return calls_; }
  // The calls with control code `code`.
  std::vector<Call> calls(LONG code) const;
  void ClearCalls() { calls_.clear(); }
  // The object's references.
  ULONG references() const { return references_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;
  HRESULT LockScanner(LONG, LONG* lpStatus, DWORD) override;
  HRESULT UnlockScanner(LONG* lpStatus) override;
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT Read(BSTR, BSTR, LONG) override { return S_OK; }

 private:
  ScriptedHal();
  ~ScriptedHal() = default;

  std::atomic<ULONG> references_{1};
  std::map<LONG, Reply> standing_;
  std::map<LONG, std::deque<Reply>> once_;
  std::vector<Call> calls_;
};

// The settings documents of the fixtures folder (tests/fixtures/<name>).
std::u16string FixtureDocument(const char* name);
