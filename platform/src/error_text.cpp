/*
 * Turns an HRESULT into its UTF-16 message text for a fixed set of codes, searching the table in
 * order. Any other code becomes "Unknown error 0x" followed by eight uppercase hex digits.
 */
#include "platform/error_text.h"

#include <array>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

// Win32 codes appear in their HRESULT_FROM_WIN32 form, so only that form matches; a bare Win32
// code falls through to the unknown text.
constexpr std::pair<HRESULT, const char16_t*> kTexts[] = {
    {S_OK, u"The operation completed successfully."},
    {E_NOTIMPL, u"Not implemented"},
    {E_NOINTERFACE, u"No such interface supported"},
    {E_POINTER, u"Invalid pointer"},
    {E_ABORT, u"Operation aborted"},
    {E_FAIL, u"Unspecified error"},
    {E_UNEXPECTED, u"Catastrophic failure"},
    {E_ACCESSDENIED, u"Access is denied."},
    {E_HANDLE, u"The handle is invalid."},
    {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, u"The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, u"Class not registered"},
    {CO_E_SERVER_EXEC_FAILURE, u"Server execution failed"},
    {RPC_E_DISCONNECTED, u"The object invoked has disconnected from its clients."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), u"The file exists."},
    {HRESULT_FROM_WIN32(ERROR_BUSY), u"The requested resource is in use."},
    {HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP),
     u"No more connections can be made to this remote computer at this time because there are already as many "
     u"connections as the computer can accept."},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), u"This operation returned because the timeout period expired."},
};

}  // namespace

std::u16string hresult_text(HRESULT hr) {
  for (const auto& [value, text] : kTexts) {
    if (value == hr) return text;
  }
  char buffer[32];
  // For example, an hr of 0x1234 that is not in the table gives "Unknown error 0x00001234".
  std::snprintf(buffer, sizeof buffer, "Unknown error 0x%08X", static_cast<unsigned>(hr));
  // The text is ASCII, so widening each char gives the same UTF-16 string.
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

}  // namespace platform
