// The units of the command driver's own device list, for the units that no
// interface path names: a SCSI unit on a scanner node or an ASPI target is
// known by its serial number only to the driver, which reads it from the
// unit. The driver is loaded from the folder the install takes it from.
#pragma once

#include <optional>
#include <string>

#include "install.h"

namespace mk900install {

struct ListedUnit {
  std::string name;   // the driver's device name, "scsi:<vendor>:<model>:<serial>"
  std::string model;  // "<vendor> <model>" as the driver lists it
};

// The SCSI unit of the driver's list whose serial number is `serial`;
// nothing when the driver lists none (or cannot be loaded).
std::optional<ListedUnit> find_scsi_unit(const Options& options, const std::string& serial);

}  // namespace mk900install
