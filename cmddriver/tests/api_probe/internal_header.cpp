// Compiled by the CApiHeaders tests with the include folders of a caller of
// the C API: the public headers are found, the internal one that follows is
// not.
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/records.h"
#include "cmddriver/scan_modes.h"
// Out of a caller's reach:
#include "cmddriver/scanner.h"
