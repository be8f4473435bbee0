#include "fault_lld.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/bstr.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

struct Answer {
  std::map<std::string, std::string> keys;
  std::optional<std::string> xml;
};

std::filesystem::path RootFile(const char* name) { return platform::SystemRoot::root() / name; }

Answer FindAnswer(const std::string& word) {
  std::ifstream in(RootFile(fault_lld::kScriptFile));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first) || (first != word && first != "*")) continue;
    Answer answer;
    const size_t xml = line.find(" xml=");
    if (xml != std::string::npos) {
      answer.xml = line.substr(xml + 5);
      line.resize(xml);
      fields = std::istringstream(line);
      fields >> first;
    }
    for (std::string item; fields >> item;) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) answer.keys[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return answer;
  }
  return {};
}

long Number(const Answer& answer, const char* key, long fallback) {
  auto it = answer.keys.find(key);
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

std::string HandleText(void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

void Record(const std::string& line) { std::ofstream(RootFile(fault_lld::kCallsFile), std::ios::app) << line << '\n'; }

BSTR Allocate(const std::string& text) {
  const std::u16string wide = platform::to_utf16(text);
  return SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
}

BSTR Reply(const Answer& answer, long error) {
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
    for (; written < capacity && 2 * written + 1 < hex.size(); ++written) {
      out[written] = static_cast<BYTE>(std::stoul(hex.substr(2 * written, 2), nullptr, 16));
    }
  }
  return static_cast<size_t>(Number(answer, "size", static_cast<long>(written)));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn,
                                                    BSTR* pstrXMLOut, BYTE* pIn, size_t stSizeIn, BYTE* pOut,
                                                    size_t* pstOutBuffSize, BSTR* pstrResult) {
  char word[16];
  std::snprintf(word, sizeof word, "0x%08X", dwControlCode);
  Record(std::string("Control word=") + word + " handle=" + HandleText(pvDevHandle) +
         " xml_in=" + (strXMLIn ? platform::to_utf8(platform::bstr_view(strXMLIn)) : "null") +
         " xml_out=" + (pstrXMLOut ? "1" : "0") + " in=" + (pIn ? Hex(pIn, stSizeIn) : "null") +
         " out=" + (pstOutBuffSize ? std::to_string(*pstOutBuffSize) : "null"));
  if (!pstrResult) return FALSE;
  const Answer answer = FindAnswer(word);
  const long error = Number(answer, "error", 0);
  if (pOut && pstOutBuffSize) *pstOutBuffSize = WriteOut(answer, pOut, *pstOutBuffSize);
  if (pstrXMLOut && answer.xml) *pstrXMLOut = Allocate(*answer.xml);
  *pstrResult = Reply(answer, error);
  return static_cast<BOOL>(Number(answer, "ret", error == 0 ? 1 : 0));
}

#ifndef FAULT_LLD_NO_READ
__attribute__((visibility("default"))) BOOL Read(void* pvDevHandle, BYTE*, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                                                 DWORD*) {
  Record(std::string("Read handle=") + HandleText(pvDevHandle) +
         " capacity=" + (pstActualSizeOut ? std::to_string(*pstActualSizeOut) : "null"));
  if (pstrMetaOut) *pstrMetaOut = Reply(FindAnswer("read"), 32778);
  return FALSE;
}
#endif
}
