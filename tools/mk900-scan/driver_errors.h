// Texts for the command driver's error codes, as the scan tool reports them.
#pragma once

#include <string>

#include "platform/types.h"

namespace scantool {

// What every road says of a scanner that another process holds: in a shared
// root that may be another member, out of this user's sight.
inline constexpr char kInUseByAnother[] =
    "the scanner is busy (in use by another application, possibly by another member of the shared root)";

// A sentence for `code` ("the scanner is busy ..."); codes without a text of
// their own get a generic one that names the code.
std::string driver_error_text(DWORD code);
// The same for a read of the page: the scanner was reached, so losing the
// connection means it stopped answering.
std::string driver_read_error_text(DWORD code);
// The same for the scan settings of a duplex job: a unit whose two sides the
// driver cannot read refuses the job as an operation it does not support.
std::string driver_duplex_error_text(DWORD code);

}  // namespace scantool
