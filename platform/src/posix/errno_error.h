#pragma once

namespace platform::detail {

// Sets the last error from errno; a link that an open refused to follow
// (ELOOP) reads as access denied.
void set_error_from_errno();

}  // namespace platform::detail
