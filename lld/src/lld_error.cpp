/*
 * Maps LLD error codes to fixed English descriptions and wraps a code and text in a Result XML
 * document. The lookup is a linear scan of a constant table. An unknown code yields nullptr, so
 * callers must supply their own text for it.
 */
#include "lld/lld_error.h"

#include "platform/wformat.h"

namespace lld {
namespace {

struct ErrorText {
  DWORD code;
  const char16_t* text;
};

constexpr ErrorText kErrorTexts[] = {
    {LLD_E_PAPER_JAM, u"An item is jammed in the scanner."},
    {LLD_E_ADF_CABLE, u"The ADF cable is not securely plugged into the base of the scanner."},
    {LLD_E_NO_CONNECTION, u"Cannot connect to the scanner."},
    {LLD_E_TIMEOUT, u"The scanner did not respond within a specified time period."},
    {LLD_E_INTERNAL, u"The LLD has stopped responding or an unexpected error has occurred."},
    {LLD_E_INVALID_HANDLE, u"An invalid device handle has been passed to the LLD."},
    {LLD_E_INVALID_XML, u"An invalid XML string has been passed to the LLD."},
    {LLD_E_INVALID_PARAM, u"An LLD function has received an invalid parameter."},
    {LLD_E_INVALID_VALUE, u"An XML string has an invalid value."},
    {LLD_E_WRONG_SEQUENCE, u"Wrong command sequence"},
    {LLD_E_IN_USE, u"The scanner is in use by another application."},
    {LLD_E_NO_MEMORY, u"The LLD cannot allocate enough memory to complete the operation."},
    {LLD_E_NOT_IMPLEMENTED, u"The requested function is not implemented in the LLD."},
    {LLD_E_LAMP_WARMUP, u"The scanner lamp is warming up."},
    {LLD_E_VALUE_ADJUSTED, u"The LLD accepted the settings but at least one value was adjusted to an allowed value."},
};

}  // namespace

// The first entry with a matching code wins, and nullptr means the code is not in the table.
const char16_t* LLDErrorText(DWORD code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

std::u16string ResultDocument(DWORD code, std::u16string_view text) {
  // The code is printed as a signed int, so a DWORD with the high bit set appears negative. The
  // text is appended verbatim, so it must already be valid XML content.
  std::u16string document =
      platform::format_wide_c(u"<Result><ErrorCode>%d</ErrorCode><Description>", static_cast<int>(code));
  document += text;
  document += u"</Description></Result>";
  return document;
}

}  // namespace lld
