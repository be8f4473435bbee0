// The vendor-name rules of the device probes.
#include "cmddriver/vendor_names.h"

#include <strings.h>

#include "mk900/device_table.h"

namespace cmddriver {
namespace {

// The maker's name as the extended ability record spells it.
constexpr std::string_view kMakerCapitals = "HALVORN";

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The INQUIRY vendor text begins with the maker's prefix (the first seven
// letters of its name, compared without regard to case).
bool is_maker_vendor(std::string_view inquiry_vendor) {
  return starts_with_nocase(inquiry_vendor, mk900::kMakerName.substr(0, 7));
}

}  // namespace

std::string inquiry_text(const BYTE* data, size_t length) {
  std::string text(reinterpret_cast<const char*>(data), length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text.substr(0, text.find('\0'));
}

std::string probe_vendor_name(std::string_view inquiry_vendor, ProbeBrands brands) {
  if (is_maker_vendor(inquiry_vendor)) return std::string(mk900::kMakerName);
  if (brands == ProbeBrands::maker_and_second_brand &&
      starts_with_nocase(inquiry_vendor, mk900::kSecondBrandVendorPrefix)) {
    return std::string(mk900::kSecondBrandName);
  }
  return std::string(inquiry_vendor);
}

std::string ability_vendor_name(std::string_view inquiry_vendor) {
  if (is_maker_vendor(inquiry_vendor)) return std::string(kMakerCapitals);
  return probe_vendor_name(inquiry_vendor, ProbeBrands::maker_and_second_brand);
}

}  // namespace cmddriver
