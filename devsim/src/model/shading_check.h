// The device's check of an uploaded shading table (SEND 0x82): the model
// knows its own dark and white calibration samples, so it works out the
// table a correct host calibration gives for that data type qualifier and
// compares entry by entry (16-bit entries, big-endian).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "devsim/mk900_profile.h"
#include "platform/types.h"
#include "scan_window.h"

namespace devsim {

// Empty when `table` is the table expected for `dtq`, else a short
// description of the first difference. `window` is the last SET WINDOW
// (null: none), which tells grey from colour calibration.
std::string check_shading_table(const Mk900Profile& profile, const ScanWindow* window, uint16_t dtq,
                                std::span<const BYTE> table);

}  // namespace devsim
