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

  // The name of the unit to scan when none is named, in `name`: the first
  // scanner installed in the root, as on every road, else the first unit
  // of the list. False with `problem` saying why when the installed one is
  // not in the list (not connected, or busy): no other unit is taken in
  // its place.
  bool first_installed(std::string& name, std::string& problem) const;

 private:
  const DriverLibrary& driver_;
  DevInfo* list_ = nullptr;
  DWORD count_ = 0;
};

}  // namespace scantool
