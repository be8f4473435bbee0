#include "family4_commands.h"

#include "mk900/family4.h"
#include "wire.h"

namespace devsim::family4 {
namespace {

constexpr BYTE kScan = 0x1B;
constexpr BYTE kRead = 0x28;
constexpr BYTE kScanFlag = 0x40;

}  // namespace

uint32_t data_in_length(const Cdb& cdb) {
  if (cdb[0] == kRead && cdb[2] == mk900::family4::kImageDataType) return wire::be32(&cdb[6]);
  return devsim::data_in_length(cdb);
}

bool scan_block_ok(const Cdb& cdb) {
  return cdb[0] == kScan && cdb[4] == mk900::family4::kScanTransferLength && (cdb[5] == kScanFlag || cdb[5] == 0);
}

}  // namespace devsim::family4
