// Documents for the settings-merge tests: the MK900's own settings replies,
// read once from the low-level driver over a running emulator, and the
// partner stand-in's documents (variant A with one feeder, B with two).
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
// The stand-in's settings document of `variant` ('A' or 'B') with the
// root's Name `name` (none for an empty name).
std::u16string PartnerDocument(char variant, const std::u16string& name = kPartnerName);
// `document` with the first `from` replaced by `to`.
std::u16string Replaced(std::u16string document, std::u16string_view from, std::u16string_view to);

// The values of `attribute` (or the texts, for an empty name) of the nodes
// `xpath` selects, in document order; empty when the text does not parse.
std::vector<std::u16string> Values(const std::u16string& document, const char16_t* xpath,
                                   const char16_t* attribute = u"");
int Count(const std::u16string& document, const char16_t* xpath);

}  // namespace documentstest
