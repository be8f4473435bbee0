#include "cmddriver/testing/scanner_peer.h"

#include "cmddriver/driver_entry.h"

namespace cmddriver::testing {

CScanner& ScannerPeer::scanner() { return *g_pScanner; }

}  // namespace cmddriver::testing
