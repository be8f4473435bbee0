// The vendor names the device probes list and the ability record gives: the
// INQUIRY vendor text, or the full name of the maker or of a brand when the
// text begins with its prefix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace cmddriver {

// Which brands a probe names: every probe the maker, the USB probe also the
// second brand.
enum class ProbeBrands {
  maker,
  maker_and_second_brand,
};

// An INQUIRY text field of `length` bytes, without trailing blanks and
// anything from a zero byte on.
std::string inquiry_text(const BYTE* data, size_t length);

// The name a probe lists for the INQUIRY vendor text (its trailing blanks
// already removed).
std::string probe_vendor_name(std::string_view inquiry_vendor, ProbeBrands brands);

// The name the extended ability record gives the INQUIRY vendor text (its
// trailing blanks already removed): the maker's in capitals ("HALVORN"), the
// second brand's full name, else the text itself.
std::string ability_vendor_name(std::string_view inquiry_vendor);

}  // namespace cmddriver
