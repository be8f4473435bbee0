/*
 * Turns the command driver's numeric error codes into sentences for the user, each ending in
 * "(error N)". A fixed table maps ranges of codes to texts, and driver_error_text scans it. The
 * read and duplex variants each give their own sentence for one code and hand every other code to
 * driver_error_text.
 */
#include "driver_errors.h"

#include <array>
#include <string_view>

namespace scantool {
namespace {

// One table row: the codes first through last inclusive share one text, and a single code has
// first equal to last.
struct CodeText {
  DWORD first;
  DWORD last;
  std::string_view text;
};

// The ranges do not overlap, so at most one row matches any code. Several rows share a text, for
// example 190 through 195 and 200 through 208, so 192 gives "the scanner reports a hardware error
// (error 192)".
constexpr std::array<CodeText, 27> kTexts = {{
    {10, 10, "the scanner's carriage is locked; unlock it and try again"},
    {101, 101, "the scanner is not ready"},
    {103, 103, "paper jam"},
    {104, 104, "the scanner's cover is open"},
    {105, 105, "no paper loaded"},
    {107, 107, "the scanner accessory is not ready"},
    {116, 116, "the scanner does not accept these scan settings"},
    {117, 117, "the scanner does not offer this scan mode"},
    {123, 123, "the scanner does not support this operation"},
    {129, 129, "cannot connect to the scanner"},
    {150, 150, kInUseByAnother},
    {151, 151, "the width in pixels is not a multiple the scanner accepts"},
    {152, 152, "out of memory"},
    {154, 154, "the scanner reports a hardware error"},
    {158, 159, "the scan was cancelled by the scanner"},
    {162, 162, "cannot connect to the scanner"},
    {164, 164, "the scanner lamp is warming up"},
    {176, 176, "the scanner reports a hardware error"},
    {178, 178, "the scanner lamp cannot be turned on"},
    {179, 179, "the scanner's carriage is locked; unlock it and try again"},
    {187, 187, "more than one sheet was fed (multifeed)"},
    {188, 188, "no sheet feeder is attached"},
    {189, 189, "more than one sheet was fed (multifeed)"},
    {190, 195, "the scanner reports a hardware error"},
    {200, 208, "the scanner reports a hardware error"},
    {250, 250, "the driver ran out of system resources (threads, memory, spool files or the root's named objects)"},
    {3201, 3208, "the scanner reports a device error"},
}};

// A transfer that failed: the device no longer answers or is gone.
constexpr DWORD kNoConnection = 129;
// An operation the unit's driver does not serve.
constexpr DWORD kNotSupported = 123;

}  // namespace

// Only 129 gets this sentence. Code 162, which has the same connect text in the table, still goes
// through the table.
std::string driver_read_error_text(DWORD code) {
  if (code == kNoConnection) return "the scanner stopped answering (error " + std::to_string(code) + ")";
  return driver_error_text(code);
}

// For 123 the sentence points the user to a front-side feeder scan instead. Every other code gets
// the plain table text.
std::string driver_duplex_error_text(DWORD code) {
  if (code == kNotSupported) {
    return "the driver cannot read both sides of a sheet from this scanner (error " + std::to_string(code) +
           "); scan the front sides with --source ADF";
  }
  return driver_error_text(code);
}

// A linear scan where the first matching row wins. A code that no row covers, such as 102 or 0,
// falls through to the generic sentence.
std::string driver_error_text(DWORD code) {
  for (const CodeText& entry : kTexts) {
    if (code >= entry.first && code <= entry.last) {
      return std::string(entry.text) + " (error " + std::to_string(code) + ")";
    }
  }
  return "the scanner driver failed (error " + std::to_string(code) + ")";
}

}  // namespace scantool
