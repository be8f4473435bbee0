// The units the command driver can drive, as its device list gives them:
// every found unit of its device table, of every family and transport (the
// list flag that takes them all), each with the name SelectDevice takes.
#pragma once

#include <string>

#include "driver_library.h"

namespace scantool {

// The driver's list, freed by the driver.
class DriverUnits {
 public:
  explicit DriverUnits(const DriverLibrary& driver);
  ~DriverUnits();
  DriverUnits(const DriverUnits&) = delete;
  DriverUnits& operator=(const DriverUnits&) = delete;

  DWORD size() const { return list_ != nullptr ? count_ : 0; }
  const DevInfo& operator[](DWORD i) const { return list_[i]; }

  // Why the list is empty: a scanner held by another process's scan is
  // left out of it, and the driver then reports the scanner busy; a device
  // that turns connections away is left out too; else the units that run
  // and why none was taken (scanner_reach.h).
  std::string empty_reason() const;

 private:
  const DriverLibrary& driver_;
  DevInfo* list_ = nullptr;
  DWORD count_ = 0;
};

}  // namespace scantool
