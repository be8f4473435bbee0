/*
 * Implements the scripted driver's two exports. Each Control or Read call first appends a line
 * describing its arguments to the calls file, then finds its answer in the script file, which is
 * reopened on every call, and fills the output buffer, size, XML and reply from that line's keys.
 * Answer holds one parsed script line, and the helpers below turn its keys into outputs, using
 * defaults for keys the line omits. Read counts the Read lines already in the calls file before it
 * records itself, so which read line answers depends on how many reads the record holds.
 */
#include "fault_lld.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/bstr.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/wide_string.h"

namespace {

// keys holds the line's key=value items; xml holds everything after " xml=". That text may contain
// spaces and '=', so it is cut off before the keys are split.
struct Answer {
  std::map<std::string, std::string> keys;
  std::optional<std::string> xml;
};

std::filesystem::path RootFile(const char* name) { return platform::SystemRoot::root() / name; }

// The `nth` line (from 0) that answers `word`, or the last one when there
// are fewer.
Answer FindAnswer(const std::string& word, size_t nth = 0) {
  // A missing script reads as no lines. Control then succeeds with error 0, and Read fails with
  // 32778.
  std::ifstream in(RootFile(fault_lld::kScriptFile));
  std::optional<Answer> found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first) || (first != word && first != "*")) continue;
    // emplace replaces the previous match, so with too few matching lines the last one answers.
    // For example, nth=2 with two read lines goes 2→1→0 and returns the second line.
    Answer& answer = found.emplace();
    const size_t xml = line.find(" xml=");
    if (xml != std::string::npos) {
      // The XML is taken from the raw line, and the line is cut before it. The fields are then
      // restarted past the first word, so only the text before xml= yields keys.
      answer.xml = line.substr(xml + 5);
      line.resize(xml);
      fields = std::istringstream(line);
      fields >> first;
    }
    for (std::string item; fields >> item;) {
      const size_t eq = item.find('=');
      // Items without '=' are ignored, and a repeated key keeps its last value.
      if (eq != std::string::npos) answer.keys[item.substr(0, eq)] = item.substr(eq + 1);
    }
    if (nth-- == 0) break;
  }
  return found.value_or(Answer{});
}

long Number(const Answer& answer, const char* key, long fallback) {
  auto it = answer.keys.find(key);
  // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal.
  return it == answer.keys.end() ? fallback : std::stol(it->second, nullptr, 0);
}

std::string Hex(const BYTE* data, size_t size) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", data[i]);
    text += digits;
  }
  return text;
}

int FillByte(const Answer& answer, size_t fallback) {
  // Only the fallback is masked: the 256th read's default fill is 256 & 0xFF = 0x00.
  return static_cast<int>(Number(answer, "fill", static_cast<long>(fallback & 0xFF)));
}

#ifndef FAULT_LLD_NO_READ
// Read calls in the record so far.
size_t CountReads() {
  std::ifstream in(RootFile(fault_lld::kCallsFile));
  size_t reads = 0;
  for (std::string line; std::getline(in, line);) reads += line.starts_with("Read ");
  return reads;
}
#endif

std::string HandleText(void* handle) {
  char text[32];
  // The handle is printed as uppercase hex without a prefix; a null handle prints 0.
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

// The file is reopened and closed for each line, so CountReads on the next call sees it.
void Record(const std::string& line) { std::ofstream(RootFile(fault_lld::kCallsFile), std::ios::app) << line << '\n'; }

BSTR Allocate(const std::string& text) {
  const std::u16string wide = platform::to_utf16(text);
  return SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
}

BSTR Reply(const Answer& answer, long error) {
  // noreply takes precedence over badreply. badreply's unterminated element is meant not to parse.
  if (Number(answer, "noreply", 0)) return nullptr;
  if (Number(answer, "badreply", 0)) return Allocate("<Result><ErrorCode>");
  return Allocate("<Result><ErrorCode>" + std::to_string(error) + "</ErrorCode><Description>fault " +
                  std::to_string(error) + "</Description></Result>");
}

// Writes the answer's bytes into `out`; the reported size.
size_t WriteOut(const Answer& answer, BYTE* out, size_t capacity) {
  size_t written = 0;
  auto it = answer.keys.find("out");
  if (it != answer.keys.end() && out) {
    const std::string& hex = it->second;
    // Two digits must remain, so a trailing odd digit is dropped. With out=ABC and capacity 4, one
    // byte (0xAB) is written and 1 is reported.
    for (; written < capacity && 2 * written + 1 < hex.size(); ++written) {
      out[written] = static_cast<BYTE>(std::stoul(hex.substr(2 * written, 2), nullptr, 16));
    }
  }
  // size= overrides the count, even beyond what was written.
  return static_cast<size_t>(Number(answer, "size", static_cast<long>(written)));
}

// The background-data request: a buffer below `need` bytes (or none) gets
// the size and error 32773; otherwise `need` fill bytes.
BOOL AnswerNeed(const Answer& answer, BYTE* out, size_t* size, BSTR* result) {
  const size_t need = static_cast<size_t>(Number(answer, "need", 0));
  if (!size) {
    *result = Reply(answer, 32773);
    return FALSE;
  }
  // With need=4096, a buffer of 1000 gets size 4096 and error 32773. A buffer of 5000 gets 4096
  // fill bytes and an error 0 reply.
  if (!out || *size < need) {
    *size = need;
    *result = Reply(answer, 32773);
    return FALSE;
  }
  std::memset(out, FillByte(answer, 0xB5), need);
  *size = need;
  *result = Reply(answer, 0);
  return TRUE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn,
                                                    BSTR* pstrXMLOut, BYTE* pIn, size_t stSizeIn, BYTE* pOut,
                                                    size_t* pstOutBuffSize, BSTR* pstrResult) {
  char word[16];
  // Uppercase and zero-padded, so a script word must match this form exactly.
  std::snprintf(word, sizeof word, "0x%08X", dwControlCode);
  // The call is recorded before any argument check, so a call without a result pointer is still
  // logged.
  Record(std::string("Control word=") + word + " handle=" + HandleText(pvDevHandle) +
         " xml_in=" + (strXMLIn ? platform::to_utf8(platform::bstr_view(strXMLIn)) : "null") +
         " xml_out=" + (pstrXMLOut ? "1" : "0") + " in=" + (pIn ? Hex(pIn, stSizeIn) : "null") +
         " out=" + (pstOutBuffSize ? std::to_string(*pstOutBuffSize) : "null"));
  if (!pstrResult) return FALSE;
  const Answer answer = FindAnswer(word);
  // A need line bypasses the ret, error, out and xml keys.
  if (answer.keys.contains("need")) return AnswerNeed(answer, pOut, pstOutBuffSize, pstrResult);
  const long error = Number(answer, "error", 0);
  // The size is rewritten only when both the buffer and the size pointer are given.
  if (pOut && pstOutBuffSize) *pstOutBuffSize = WriteOut(answer, pOut, *pstOutBuffSize);
  if (pstrXMLOut && answer.xml) *pstrXMLOut = Allocate(*answer.xml);
  *pstrResult = Reply(answer, error);
  return static_cast<BOOL>(Number(answer, "ret", error == 0 ? 1 : 0));
}

#ifndef FAULT_LLD_NO_READ
__attribute__((visibility("default"))) BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut,
                                                 BSTR* pstrMetaOut, DWORD* pdwBoundary) {
  // The count is taken before this call is recorded, so the first Read answers the first read
  // line.
  const size_t nth = CountReads();
  Record(std::string("Read handle=") + HandleText(pvDevHandle) +
         " capacity=" + (pstActualSizeOut ? std::to_string(*pstActualSizeOut) : "null"));
  const Answer answer = FindAnswer("read", nth);
  // A bare "read" line, with no keys and no XML, is treated like no line at all.
  if (answer.keys.empty() && !answer.xml) {
    if (pstrMetaOut) *pstrMetaOut = Reply(answer, 32778);
    return FALSE;
  }
  const long error = Number(answer, "error", 0);
  if (auto it = answer.keys.find("shrink"); it != answer.keys.end()) {
    // The mapping is shrunk before the buffer is written, even for a failing answer.
    platform::testing::shrink_mapping_file(it->second, 0);
  }
  if (pstActualSizeOut) {
    const size_t capacity = *pstActualSizeOut;
    const size_t size = static_cast<size_t>(Number(answer, "size", static_cast<long>(capacity)));
    // With capacity 1000 and size=1500, 1000 bytes are filled and 1500 is reported.
    if (pbyBufferOut) std::memset(pbyBufferOut, FillByte(answer, nth + 1), std::min(size, capacity));
    *pstActualSizeOut = size;
  }
  if (pdwBoundary) *pdwBoundary = static_cast<DWORD>(Number(answer, "boundary", 1));
  const BOOL ok = static_cast<BOOL>(Number(answer, "ret", error == 0 ? 1 : 0));
  // A successful read yields its XML or null. A failure yields the error reply, with code 0 when
  // ret=0 is given without an error.
  if (pstrMetaOut) *pstrMetaOut = ok && answer.xml ? Allocate(*answer.xml) : ok ? nullptr : Reply(answer, error);
  return ok;
}
#endif
}
