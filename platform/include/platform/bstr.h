// BSTR laid out as on Windows: the pointer addresses UTF-16 units, the 4
// bytes before it hold the byte length (without the terminator) and a NUL
// unit follows the text. A BSTR may hold NULs of its own; its length is the
// prefix, not the position of the first NUL. A null BSTR reads as "".
//
// The allocation functions keep their Windows names in the global namespace
// because the system's code calls them unqualified. Allocation failure
// (including lengths past what the 32-bit prefix can hold) returns null.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/types.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A new BSTR copied from a NUL-terminated string; null for a null `text`.
BSTR SysAllocString(LPCOLESTR text);
// A new BSTR of `length` units copied from `text`, or left uninitialised
// (but terminated) when `text` is null.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// A new BSTR of `bytes` bytes copied from `data` (or uninitialised when
// null), followed by a NUL unit. SysStringLen gives bytes / 2.
BSTR SysAllocStringByteLen(const char* data, UINT bytes);
// Replaces *bstr with a copy of `text` (which may point into *bstr) and frees
// the old string. FALSE, with *bstr unchanged, when allocation fails.
INT SysReAllocString(BSTR* bstr, LPCOLESTR text);
INT SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length);
// Frees a BSTR; null is allowed.
void SysFreeString(BSTR bstr);
// Length in units and in bytes; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace platform {

// The text of a BSTR, its whole prefix length; "" for null.
std::u16string_view bstr_view(BSTR bstr);

// Owns one BSTR (or null) and frees it on destruction.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text);
  // A copy of a NUL-terminated string; holds null for a null `text`.
  explicit Bstr(LPCOLESTR text) : bstr_(SysAllocString(text)) {}
  Bstr(const Bstr& other);
  Bstr& operator=(const Bstr& other);
  Bstr(Bstr&& other) noexcept : bstr_(other.detach()) {}
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(bstr_); }

  // Takes ownership of `bstr`, freeing what was held before.
  void attach(BSTR bstr);
  // Gives up ownership and returns the string.
  [[nodiscard]] BSTR detach() { return std::exchange(bstr_, nullptr); }
  // A new copy the caller owns (as an [out] BSTR parameter hands it over).
  [[nodiscard]] BSTR copy() const;
  // Frees what is held and returns the address for an [out] BSTR parameter.
  BSTR* out();

  BSTR get() const { return bstr_; }
  bool is_null() const { return bstr_ == nullptr; }
  UINT length() const { return SysStringLen(bstr_); }
  std::u16string_view view() const { return bstr_view(bstr_); }
  std::u16string str() const { return std::u16string(view()); }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace platform
