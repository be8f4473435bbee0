// The stand-in's settings documents, in the low-level driver's vocabulary:
// variant A with one feeder source ("ADF"), variant B with two ("ADF" and
// "ADFDuplex"), variant C with one feeder source and a flatbed source
// ("Flatbed"). The fixtures live in documents/.
#pragma once

#include <string>
#include <string_view>

namespace feeder_partner {

// The supported-settings document of `variant` ('A', 'B' or 'C') with the root's
// Name set to `name`.
std::u16string settings_document(char variant, std::u16string_view name);

}  // namespace feeder_partner
