// The CombinedScanner document: the partner's description that the
// configuration plug-in asks for (control code 4 with bit 30 or 31) to load
// the partner's own plug-in. One element per line, each line ended by one
// line feed:
//   <CombinedScanner>
//   <Name>…</Name> <Model>…</Model> <IP_HAL_GUID>…</IP_HAL_GUID>
//   <HAL_GUID>…</HAL_GUID> <HAL_PATH>…</HAL_PATH> <CONFIG_UI>…</CONFIG_UI>
//   </CombinedScanner>
// The values are written as XML text (&, < and > escaped), so any name or
// path reads back as it is in the registry.
#pragma once

#include <string>
#include <string_view>

#include "partner_lookup.h"

namespace inproc {

// `text` as XML character data: &, < and > as entity references.
std::u16string XmlText(std::u16string_view text);

std::u16string CombinedScannerDocument(const PartnerIdentity& partner);

}  // namespace inproc
