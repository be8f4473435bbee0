#include "family4_commands.h"

#include <algorithm>
#include <string_view>

#include "mk900/family4.h"
#include "wire.h"

namespace devsim {
namespace {

constexpr BYTE kScan = 0x1B;
constexpr BYTE kRead = 0x28;
constexpr BYTE kScanFlag = 0x40;

constexpr BYTE kInvalidField = 0x24;

// Data types of the family's services.
constexpr BYTE kFirmwareVersion = 0x52;
constexpr BYTE kNvm = 0x69;
constexpr BYTE kColorMatrix = 0x83;
constexpr BYTE kConvolution = 0x89;
constexpr BYTE kAsicRegister = 0xB0;
constexpr BYTE kAppList = 0xC1;
constexpr BYTE kFinish = 0xC2;

// The firmware version reply: four texts at 0, 64, 128 and 192, the third
// longer than a host's 31-character slot.
constexpr std::string_view kVersionTexts[] = {"X40 main 1.05", "X40 engine 2.10",
                                              "X40 panel 0.90 build 20261215 revision A", "X40 fax 1.00"};
constexpr size_t kVersionReplySize = 256;
constexpr size_t kVersionStride = 64;

}  // namespace

bool Device::family4_send(const Cdb& cdb, std::span<const BYTE> out, Answer& answer) {
  const uint16_t dtq = wire::be16(&cdb[4]);
  auto sized = [&](size_t size) {
    if (out.size() != size) fail(answer, 0, kInvalidField, 0);
    return out.size() == size;
  };
  switch (cdb[2]) {
    case kColorMatrix: sized(18); return true;  // the command log keeps what was sent
    case kConvolution: sized(6); return true;
    case kFinish: sized(10); return true;
    case kAsicRegister:
      if (sized(3)) asic_registers_[wire::be16(out.data())] = out[2];
      return true;
    case kAppList:
      if (dtq == 0 && sized(4)) std::copy(out.begin(), out.end(), app_list_checksum_.begin());
      if (dtq == 2 && sized(mk900::family4::kAppListKey.size()) &&
          !std::equal(out.begin(), out.end(), mk900::family4::kAppListKey.begin())) {
        fail(answer, 0, kInvalidField, 0);
      }
      if (dtq > 2) fail(answer, 0, kInvalidField, 0);
      return true;
    default: return false;
  }
}

bool Device::family4_read(const Cdb& cdb, Answer& answer) {
  auto give = [&](std::span<const BYTE> bytes) {
    answer.fixed.assign(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), answer.length));
  };
  switch (cdb[2]) {
    case kNvm: {
      // From the address of a SEND 0xD0 just before, else from the start.
      const size_t at = nvm_address_.value_or(0);
      nvm_address_.reset();
      if (!nvm_.fits(at, answer.length)) {
        fail(answer, 0, kInvalidField, 0);
      } else {
        give(nvm_.bytes().subspan(at, answer.length));
      }
      return true;
    }
    case kFirmwareVersion: {
      std::array<BYTE, kVersionReplySize> reply{};
      for (size_t k = 0; k < std::size(kVersionTexts); ++k) {
        std::copy(kVersionTexts[k].begin(), kVersionTexts[k].end(), reply.begin() + k * kVersionStride);
      }
      give(reply);
      return true;
    }
    case kAsicRegister: {
      const auto it = asic_registers_.find(wire::be16(&cdb[4]));
      const std::array<BYTE, 1> value{it == asic_registers_.end() ? BYTE{0} : it->second};
      give(value);
      return true;
    }
    case kAppList:
      if (cdb[3] != 0) return false;  // the LCD information is not served
      give(app_list_checksum_);
      return true;
    default: return false;
  }
}

namespace family4 {

uint32_t data_in_length(const Cdb& cdb) {
  if (cdb[0] == kRead && cdb[2] == mk900::family4::kImageDataType) return wire::be32(&cdb[6]);
  return devsim::data_in_length(cdb);
}

bool scan_block_ok(const Cdb& cdb) {
  return cdb[0] == kScan && cdb[4] == mk900::family4::kScanTransferLength && (cdb[5] == kScanFlag || cdb[5] == 0);
}

}  // namespace family4
}  // namespace devsim
