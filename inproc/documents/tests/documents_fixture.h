// Documents for the settings-merge tests: the MK900's own settings replies,
// read once from the low-level driver over a running emulator, and small
// partner documents with one or two feeder sources.
#pragma once

#include <string>
#include <vector>

namespace documentstest {

struct Mk900Documents {
  std::u16string supported;
  std::u16string current;
};
// Read at the first call, in a root of their own that is gone afterwards.
const Mk900Documents& RealMk900Documents();

inline constexpr char16_t kPartnerName[] = u"Tarvo Sheetfeed 20";
inline constexpr char16_t kPartnerModel[] = u"SF20";
// A partner settings document with a feeder source per ID (Type "ADF", a
// media sensor "Paper", auto-feed "On" and "Off"), one indicator, one
// button, its own HardwareSettings and an element the MK900 lacks. `marker`
// goes into the feeders' Priority, so a test can tell replies apart.
std::u16string PartnerDocument(const std::vector<std::u16string>& feeders, const std::u16string& marker = u"1",
                               const std::u16string& name = kPartnerName);

// The values of `attribute` (or the texts, for an empty name) of the nodes
// `xpath` selects, in document order; empty when the text does not parse.
std::vector<std::u16string> Values(const std::u16string& document, const char16_t* xpath,
                                   const char16_t* attribute = u"");
int Count(const std::u16string& document, const char16_t* xpath);

}  // namespace documentstest
