// The sources of SCSI scanner nodes behind scsi_scanner.h. Each serves the
// node numbers it lists; an open of a node that is not its own answers
// ERROR_FILE_NOT_FOUND; the same holds for the ASPI targets it serves.
#pragma once

#include <memory>
#include <vector>

#include "platform/device/scsi_scanner.h"

namespace platform::detail {

class ScsiScannerBackend {
 public:
  virtual ~ScsiScannerBackend() = default;
  virtual void list(std::vector<unsigned>& nodes) = 0;
  virtual DWORD open(unsigned node, std::unique_ptr<ScsiConnection>& out) = 0;
  virtual void list_aspi(std::vector<AspiAddress>&) {}
  virtual DWORD open_aspi(AspiAddress, std::unique_ptr<ScsiConnection>&) { return ERROR_FILE_NOT_FOUND; }
};

ScsiScannerBackend& scsi_in_process_backend();
ScsiScannerBackend& scsi_emulator_backend();
ScsiScannerBackend& scsi_generic_backend();

}  // namespace platform::detail
