#include "driver_units.h"

#include "cmddriver/device_list_flags.h"
#include "cmddriver/error_codes.h"
#include "driver_errors.h"
#include "platform/device/still_image.h"
#include "platform/wide_string.h"
#include "scanner_reach.h"

namespace scantool {

DriverUnits::DriverUnits(const DriverLibrary& driver) : driver_(driver) {
  if (!driver_.GetDeviceList(&list_, &count_, cmddriver::kListAllFound)) count_ = 0;
}

DriverUnits::~DriverUnits() {
  if (list_ != nullptr) driver_.DestroyDeviceList(list_);
}

std::string DriverUnits::empty_reason() const {
  if (driver_.status() == kErrBusy) return driver_error_text(kErrBusy);
  for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
    if (auto problem = device_problem(platform::to_utf16(device.path))) return *problem;
  }
  return nothing_found_by_driver();
}

}  // namespace scantool
