#include "platform/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The block holds 4 bytes of padding, the 4-byte length, the text and two
// NUL bytes; the padding keeps the text 8-byte aligned.
constexpr size_t kHeader = 8;
constexpr size_t kTerminator = sizeof(OLECHAR);
// The largest byte length the prefix may carry (a signed 32-bit value on
// Windows, less room for the header and terminator).
constexpr uint64_t kMaxBytes = 0x7FFFFFFFu - kHeader - kTerminator;

uint32_t* length_prefix(BSTR bstr) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(bstr) - 4); }

// Allocates a block for `bytes` bytes of text and terminates it; the text is
// copied from `data` when not null.
BSTR allocate(const void* data, uint64_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<char*>(std::malloc(kHeader + bytes + kTerminator));
  if (!block) return nullptr;
  const auto byte_length = static_cast<uint32_t>(bytes);
  std::memcpy(block + kHeader - 4, &byte_length, 4);
  char* text = block + kHeader;
  if (data) std::memcpy(text, data, bytes);
  std::memset(text + bytes, 0, kTerminator);
  return reinterpret_cast<BSTR>(text);
}

// Replaces *bstr with a new string, keeping it on failure.
INT reallocate(BSTR* bstr, LPCOLESTR text, uint64_t units) {
  if (!bstr) return FALSE;
  BSTR fresh = allocate(text, units * sizeof(OLECHAR));
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return allocate(text, std::char_traits<char16_t>::length(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  return allocate(text, static_cast<uint64_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return allocate(data, bytes); }

INT SysReAllocString(BSTR* bstr, LPCOLESTR text) {
  return reallocate(bstr, text, text ? std::char_traits<char16_t>::length(text) : 0);
}

INT SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length) { return reallocate(bstr, text, length); }

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(reinterpret_cast<char*>(bstr) - kHeader);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, length_prefix(bstr), 4);
  return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace platform {

std::u16string_view bstr_view(BSTR bstr) {
  return bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view();
}

Bstr::Bstr(std::u16string_view text) : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

Bstr::Bstr(const Bstr& other) : bstr_(other.copy()) {}

Bstr& Bstr::operator=(const Bstr& other) {
  if (this != &other) attach(other.copy());
  return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) attach(other.detach());
  return *this;
}

void Bstr::attach(BSTR bstr) {
  if (bstr == bstr_) return;
  SysFreeString(bstr_);
  bstr_ = bstr;
}

BSTR Bstr::copy() const {
  // A copy keeps the exact byte length, so odd byte lengths survive.
  return bstr_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(bstr_), SysStringByteLen(bstr_)) : nullptr;
}

BSTR* Bstr::out() {
  attach(nullptr);
  return &bstr_;
}

}  // namespace platform
