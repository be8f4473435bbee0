/*
 * Gives the XML store two string policies. MSXML6StoreSTL keeps text in std::u16string and
 * allocates integer buffers with new[]; MSXML6StoreBSTR keeps platform::Bstr and uses
 * SysAllocStringLen and SysFreeString. Each FormatInt allocates only while *buffer is null and
 * must be paired with the same policy's FreeBuffer. GetChars returns the string's own storage with
 * must_free false.
 */
#include "common/xml_store.h"

#include <new>

namespace {
// Any int fits: at most 11 characters plus the terminator.
constexpr size_t kIntBufferLength = 32;
}  // namespace

void MSXML6StoreSTL::FormatInt(char16_t** buffer, int value) {
  if (!*buffer) *buffer = new (std::nothrow) char16_t[kIntBufferLength];
  if (*buffer) WriteInt(*buffer, value);
}

void MSXML6StoreSTL::AssignString(std::u16string& out, const platform::Bstr& wrapper) { out.assign(wrapper.view()); }

void MSXML6StoreSTL::StringToBstr(platform::Bstr& wrapper, const std::u16string& text) {
  wrapper = platform::Bstr(std::u16string_view(text));
}

void MSXML6StoreSTL::CharsToBstr(platform::Bstr& wrapper, const char16_t* text) { wrapper = platform::Bstr(text); }

void MSXML6StoreSTL::FreeBuffer(char16_t** buffer) {
  delete[] * buffer;
  *buffer = nullptr;
}

char16_t* MSXML6StoreSTL::GetChars(std::u16string& text, bool& must_free) {
  must_free = false;
  return text.data();
}

void MSXML6StoreBSTR::FormatInt(char16_t** buffer, int value) {
  if (!*buffer) *buffer = SysAllocStringLen(nullptr, kIntBufferLength);
  if (*buffer) WriteInt(*buffer, value);
}

void MSXML6StoreBSTR::AssignString(platform::Bstr& out, const platform::Bstr& wrapper) { out = wrapper; }

void MSXML6StoreBSTR::StringToBstr(platform::Bstr& wrapper, const platform::Bstr& text) { wrapper = text; }

void MSXML6StoreBSTR::CharsToBstr(platform::Bstr& wrapper, const char16_t* text) { wrapper = platform::Bstr(text); }

void MSXML6StoreBSTR::FreeBuffer(char16_t** buffer) {
  SysFreeString(*buffer);
  *buffer = nullptr;
}

char16_t* MSXML6StoreBSTR::GetChars(platform::Bstr& text, bool& must_free) {
  must_free = false;
  return text.get();
}
