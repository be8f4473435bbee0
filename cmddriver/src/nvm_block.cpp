// Byte order, single-value edits and the initial block of the NVM.
#include "cmddriver/nvm_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cmddriver/byte_order.h"
#include "cmddriver/driver_state.h"

namespace cmddriver {
namespace {

constexpr size_t kDwordOffsets[] = {0, 4, 8, 12, 73, 77, 81};
constexpr size_t kFirstWord = 16;
constexpr size_t kLastWord = 42;
constexpr size_t kPowerSavingOffset = 70;

void swap_at(BYTE* bytes, size_t offset, size_t width) { std::reverse(bytes + offset, bytes + offset + width); }

std::string format(const char* fmt, auto... args) {
  char line[128];
  std::snprintf(line, sizeof(line), fmt, args...);
  return line;
}

}  // namespace

void swap_nvm_numbers(NvmData& block) {
  auto* bytes = reinterpret_cast<BYTE*>(&block);
  for (size_t offset : kDwordOffsets) swap_at(bytes, offset, 4);
  for (size_t offset = kFirstWord; offset <= kLastWord; offset += 2) swap_at(bytes, offset, 2);
  swap_at(bytes, kPowerSavingOffset, 2);
}

NvramEdit apply_nvram_value(NvmData& block, const void* buffer, DWORD length, WORD type) {
  const auto* in = static_cast<const BYTE*>(buffer);
  auto* bytes = reinterpret_cast<BYTE*>(&block);
  // A value of `size` bytes copied to `target`, when the caller's buffer holds it.
  auto value = [&](void* target, size_t size, WORD dtq) -> NvramEdit {
    if (length < size) return {false, 0, kErrBadParameter};
    std::memcpy(target, in, size);
    return {true, dtq, 0};
  };
  auto text = [&](char* field, WORD dtq) -> NvramEdit {
    std::memset(field, 0, 16);
    std::memcpy(field, in, std::min<DWORD>(length, 16));
    return {true, dtq, 0};
  };
  auto whole = [&](WORD dtq) -> NvramEdit {
    std::memcpy(bytes, in, std::min<DWORD>(length, sizeof(NvmData)));
    return {true, dtq, 0};
  };
  switch (type) {
    case 0: std::memset(bytes, 0, sizeof(NvmData)); return {true, 0x14, 0};
    case 1: return text(block.FormalName, 0x13);
    case 2: return text(block.IdentifyInfo, 0x13);
    case 3: return whole(0x11);
    case 4: return whole(0x12);
    case 5: return whole(0x13);
    case 6: return whole(0x14);
    case 7: return value(&block.FirstScanMonth, 3 * sizeof(WORD), 0x12);
    case 8: return value(&block.PadScanCount, sizeof(DWORD), 0x12);
    case 9: return value(&block.RollerCount, sizeof(DWORD), 0x12);
    case 10: return value(&block.PowerSavingTime, sizeof(WORD), 0x11);
    case 14: return value(&block.Type14Value, 1, 0x13);
    case 15: return value(&block.Type15Value, 1, 0x13);
    default: return {};
  }
}

NvmData initialized_nvm(const NvmData& current, const NvmInitData& init, WORD month, WORD day, WORD year) {
  NvmData block{};
  block.BornMonth = month;
  block.BornDay = day;
  block.BornYear = year;
  block.LeadingEdgeFlatbed = current.LeadingEdgeFlatbed;
  block.SideEdgeFlatbed = current.SideEdgeFlatbed;
  block.LeadingEdgeADFFrontPage = current.LeadingEdgeADFFrontPage;
  block.SideEdgeADFFrontPage = current.SideEdgeADFFrontPage;
  block.LeadingEdgeADFRearPage = current.LeadingEdgeADFRearPage;
  block.SideEdgeADFRearPage = current.SideEdgeADFRearPage;
  std::memcpy(block.SN, init.SN, strnlen(init.SN, sizeof(block.SN) - 1));
  block.CCDType = init.CCDType;
  block.FunctionCode = init.FunctionCode;
  block.PowerSavingTime = 15;
  return block;
}

std::vector<std::string> nvm_dump(const NvmData& b) {
  return {
      format("PadScanCount           = %d", b.PadScanCount),
      format("ADFSingleModeScanCount = %d", b.ADFSingleModeScanCount),
      format("ADFDuplexModeScanCount = %d", b.ADFDuplexModeScanCount),
      format("FlatbedScanCount       = %d", b.FlatbedScanCount),
      format("LeadingEdgeFlatbed     = %d", b.LeadingEdgeFlatbed),
      format("SideEdgeFlatbed        = %d", b.SideEdgeFlatbed),
      format("LeadingEdgeADFFrontPage= %d", b.LeadingEdgeADFFrontPage),
      format("SideEdgeADFFrontPage   = %d", b.SideEdgeADFFrontPage),
      format("LeadingEdgeADFRearPage = %d", b.LeadingEdgeADFRearPage),
      format("SideEdgeADFRearPage    = %d", b.SideEdgeADFRearPage),
      format("BornMonth              = %d", b.BornMonth),
      format("BornDay                = %d", b.BornDay),
      format("BornYear               = %d", b.BornYear),
      format("FirstScanMonth         = %d", b.FirstScanMonth),
      format("FirstScanDay           = %d", b.FirstScanDay),
      format("FirstScanYear          = %d", b.FirstScanYear),
      format("VerticalMagnification  = %d", b.VerticalMagnification),
      format("HorizontalMagnification= %d", b.HorizontalMagnification),
      format("CCDType                = %d", b.CCDType),
      format("ScanSpeed              = %d", b.ScanSpeed),
      format("SN                     = %.24s", b.SN),
      format("PowerSavingTime        = %d", b.PowerSavingTime),
      format("AutoFeed               = %d", b.AutoFeed),
      format("RollerCount            = %d", b.RollerCount),
      format("MultifeedCount         = %d", b.MultifeedCount),
      format("JamCount               = %d", b.JamCount),
      format("Reserved1              = %d", b.Reserved1),
      format("IdentifyInfo           = %.16s", b.IdentifyInfo),
      format("FormalName             = %.16s", b.FormalName),
      format("Function Code          = %d", b.FunctionCode),
  };
}

}  // namespace cmddriver
