// What the driver and the emulator of the family-3 multifunction devices agree
// on: the product name each model of the device table carries in its NVRAM
// stream once the driver has initialised it, the name of any other model, and
// the key the devices expect after an application list.
#pragma once

#include <cstdint>
#include <string_view>

namespace mk900 {

struct Family3ProductName {
  uint16_t vendor_id;
  uint16_t product_id;
  std::string_view name;
};

inline constexpr Family3ProductName kFamily3ProductNames[] = {
    {0x1E5A, 0x2300, "Corvane V30"},
    {0x1E5A, 0x2301, "Corvane V31"},
    {0x1E5A, 0x2302, "Corvane V32"},
};
inline constexpr std::string_view kFamily3DefaultProductName = "Corvane MFP";

constexpr std::string_view family3_product_name(uint16_t vendor_id, uint16_t product_id) {
  for (const Family3ProductName& row : kFamily3ProductNames) {
    if (row.vendor_id == vendor_id && row.product_id == product_id) return row.name;
  }
  return kFamily3DefaultProductName;
}

// Four ASCII letters, sent with function 0x0040, parameter 1. A fixed value
// of the devices' protocol, not a secret of this system.
inline constexpr std::string_view kFamily3AppListKey = "CVXK";

}  // namespace mk900
