// The stand-in's record of its calls: one line per call appended to its
// instance's record file (format in feeder_partner_ids.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace feeder_partner {

// Appends one call to the record of instance `instance`.
void record_call(std::string_view instance, std::string_view face, std::string_view operation, std::optional<LONG> code,
                 std::u16string_view input, HRESULT result);

}  // namespace feeder_partner
