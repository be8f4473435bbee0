// The emulated units that run in the system root, of every kind the command
// driver drives (USB, SCSI scanner nodes, ASPI targets), and whether the
// root holds the ASPI layer that the driver reaches ASPI targets through.
// The messages that say why no scanner fits name them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace scantool {

struct RunningUnit {
  std::string path;  // interface path, "\\.\Scanner<N>" or "aspi:<adapter>:<id>"
  bool plugged = true;
};

// Every emulated unit running in the root, USB ones first, then SCSI
// scanner nodes, then ASPI targets.
std::vector<RunningUnit> running_units();

// Where the driver looks for the ASPI layer: the root's system folder.
std::filesystem::path aspi_layer_path();
bool aspi_layer_installed();

}  // namespace scantool
