#include "cmddriver/testing/scanner_peer.h"

#include <utility>

#include "cmddriver/driver_entry.h"

namespace cmddriver::testing {

CScanner& ScannerPeer::scanner() { return *g_pScanner; }

void ScannerPeer::install(std::unique_ptr<CScanner> scanner) {
  CScanner::InstallScannerObject(std::move(scanner));
  // The C API takes the object from the factory again when it starts.
  g_pScanner = nullptr;
}

}  // namespace cmddriver::testing
