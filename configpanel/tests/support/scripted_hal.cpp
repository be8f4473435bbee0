/*
 * Implements an IQRMHAL whose Control logs each call and then replies from tables kept per control
 * code. Answer sets a standing reply, AnswerOnce queues replies that are used first, and calls()
 * filters the log by code.
 */
#include "scripted_hal.h"

#include <fstream>
#include <sstream>

#include "platform/wide_string.h"

ScriptedHal::ScriptedHal() : DispatchObject({}) {}

// The constructor's count of one becomes the ComPtr's reference, and the last Release deletes the
// object.
platform::ComPtr<ScriptedHal> ScriptedHal::Create() { return platform::ComPtr<ScriptedHal>::attach(new ScriptedHal()); }

void ScriptedHal::Answer(LONG code, HRESULT hr, std::u16string xml) { standing_[code] = {hr, std::move(xml)}; }

void ScriptedHal::AnswerOnce(LONG code, HRESULT hr, std::u16string xml) { once_[code].push_back({hr, std::move(xml)}); }

std::vector<ScriptedHal::Call> ScriptedHal::calls(LONG code) const {
  std::vector<Call> matching;
  for (const Call& call : calls_) {
    if (call.code == code) matching.push_back(call);
  }
  return matching;
}

HRESULT ScriptedHal::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Every accepted interface ID hands out the same IQRMHAL pointer, with one reference added for
  // the caller.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMHAL) {
    *ppv = static_cast<IQRMHAL*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ScriptedHal::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT ScriptedHal::LockScanner(LONG, LONG* lpStatus, DWORD) {
  if (lpStatus) *lpStatus = 0;
  return S_OK;
}

HRESULT ScriptedHal::UnlockScanner(LONG* lpStatus) {
  if (lpStatus) *lpStatus = 0;
  return S_OK;
}

HRESULT ScriptedHal::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  Call call;
  call.code = lCC;
  // This flag records what xml_in cannot show: whether the caller passed no input string at all.
  call.xml_in_null = strXMLIn == nullptr;
  call.xml_in = std::u16string(platform::bstr_view(strXMLIn));
  call.in_kind = pvBufIn ? pvBufIn->vt : VT_EMPTY;
  call.out_kind = pvBufOut ? pvBufOut->vt : VT_EMPTY;
  calls_.push_back(call);
  // The call is logged before this check. A call without an output string or either buffer still
  // shows in calls(), but it gets E_FAIL without using a scripted reply.
  if (!strXMLOut || !pvBufIn || !pvBufOut) return E_FAIL;
  Reply reply{E_NOTIMPL, {}};
  // A queued reply wins over the standing one. For example, Answer(code, S_OK) then
  // AnswerOnce(code, QRMHAL_BUSY) gives QRMHAL_BUSY on the first call and S_OK on every later one.
  if (auto queued = once_.find(lCC); queued != once_.end() && !queued->second.empty()) {
    reply = queued->second.front();
    queued->second.pop_front();
  } else if (auto standing = standing_.find(lCC); standing != standing_.end()) {
    reply = standing->second;
  }
  // An empty reply document leaves *strXMLOut untouched.
  if (!reply.xml.empty()) *strXMLOut = SysAllocString(reply.xml.c_str());
  return reply.hr;
}

std::u16string FixtureDocument(const char* name) {
  // The file is read whole in binary, so its bytes reach to_utf16 unchanged. A file that cannot be
  // opened gives an empty document.
  std::ifstream in(std::string(MK900_CONFIGPANEL_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return platform::to_utf16(text.str());
}
