// Byte order, single-value edits and the initial block of the NVM.
#include "cmddriver/nvm_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"

namespace cmddriver {
namespace {

// Byte offsets inside NvmData of its 4-byte numbers; 2-byte numbers lie at every even offset from
// kFirstWord through kLastWord and at kPowerSavingOffset.
constexpr size_t kDwordOffsets[] = {0, 4, 8, 12, 73, 77, 81};
constexpr size_t kFirstWord = 16;
constexpr size_t kLastWord = 42;
constexpr size_t kPowerSavingOffset = 70;

// Reverses the bytes in place. Applying it twice restores the original, so swap_nvm_numbers
// converts in either direction.
void swap_at(BYTE* bytes, size_t offset, size_t width) { std::reverse(bytes + offset, bytes + offset + width); }

}  // namespace

// Works on raw offsets, so it stays correct only while the NvmData layout keeps these numbers at
// these offsets; the range 16 to 42 covers 14 words.
void swap_nvm_numbers(NvmData& block) {
  auto* bytes = reinterpret_cast<BYTE*>(&block);
  for (size_t offset : kDwordOffsets) swap_at(bytes, offset, 4);
  for (size_t offset = kFirstWord; offset <= kLastWord; offset += 2) swap_at(bytes, offset, 2);
  swap_at(bytes, kPowerSavingOffset, 2);
}

// Returns whether the edit applied, a dtq value chosen per type, and an error code. Type 0 clears
// the whole block without reading the buffer; unknown types return a default NvramEdit and leave
// the block untouched.
NvramEdit apply_nvram_value(NvmData& block, const void* buffer, DWORD length, WORD type) {
  const auto* in = static_cast<const BYTE*>(buffer);
  auto* bytes = reinterpret_cast<BYTE*>(&block);
  // A value of `size` bytes copied to `target`, when the caller's buffer holds it.
  auto value = [&](void* target, size_t size, WORD dtq) -> NvramEdit {
    // A buffer shorter than the value is rejected with kErrBadParameter, and nothing in the block
    // changes.
    if (length < size) return {false, 0, kErrBadParameter};
    std::memcpy(target, in, size);
    return {true, dtq, 0};
  };
  auto text = [&](char* field, WORD dtq) -> NvramEdit {
    // The 16-byte field is cleared first, so a 5-byte input leaves bytes 5 to 15 zero; a 16-byte
    // or longer input fills the field with no terminator.
    std::memset(field, 0, 16);
    std::memcpy(field, in, std::min<DWORD>(length, 16));
    return {true, dtq, 0};
  };
  auto whole = [&](WORD dtq) -> NvramEdit {
    // Copies at most one NvmData; a shorter buffer overwrites only the leading bytes and leaves
    // the rest of the block as it was.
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
    // Copies three WORDs starting at FirstScanMonth, so it relies on FirstScanDay and
    // FirstScanYear following it in the layout.
    case 7: return value(&block.FirstScanMonth, 3 * sizeof(WORD), 0x12);
    case 8: return value(&block.PadScanCount, sizeof(DWORD), 0x12);
    case 9: return value(&block.RollerCount, sizeof(DWORD), 0x12);
    case 10: return value(&block.PowerSavingTime, sizeof(WORD), 0x11);
    case 14: return value(&block.Type14Value, 1, 0x13);
    case 15: return value(&block.Type15Value, 1, 0x13);
    default: return {};
  }
}

// Builds a fresh block with all counters zero. Only the six edge fields come from current; the
// birth date, serial, CCD type and function code come from the arguments, and the power-saving
// time is set to 15.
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
  // Copies at most sizeof(SN) - 1 bytes, so the last byte keeps the zero from block{} and SN stays
  // terminated.
  std::memcpy(block.SN, init.SN, strnlen(init.SN, sizeof(block.SN) - 1));
  block.CCDType = init.CCDType;
  block.FunctionCode = init.FunctionCode;
  block.PowerSavingTime = 15;
  return block;
}

// The %.24s and %.16s precisions bound the reads of SN, IdentifyInfo and FormalName, which
// apply_nvram_value can fill without a terminator.
std::vector<std::string> nvm_dump(const NvmData& b) {
  return {
      dump_line("PadScanCount           = %d", b.PadScanCount),
      dump_line("ADFSingleModeScanCount = %d", b.ADFSingleModeScanCount),
      dump_line("ADFDuplexModeScanCount = %d", b.ADFDuplexModeScanCount),
      dump_line("FlatbedScanCount       = %d", b.FlatbedScanCount),
      dump_line("LeadingEdgeFlatbed     = %d", b.LeadingEdgeFlatbed),
      dump_line("SideEdgeFlatbed        = %d", b.SideEdgeFlatbed),
      dump_line("LeadingEdgeADFFrontPage= %d", b.LeadingEdgeADFFrontPage),
      dump_line("SideEdgeADFFrontPage   = %d", b.SideEdgeADFFrontPage),
      dump_line("LeadingEdgeADFRearPage = %d", b.LeadingEdgeADFRearPage),
      dump_line("SideEdgeADFRearPage    = %d", b.SideEdgeADFRearPage),
      dump_line("BornMonth              = %d", b.BornMonth),
      dump_line("BornDay                = %d", b.BornDay),
      dump_line("BornYear               = %d", b.BornYear),
      dump_line("FirstScanMonth         = %d", b.FirstScanMonth),
      dump_line("FirstScanDay           = %d", b.FirstScanDay),
      dump_line("FirstScanYear          = %d", b.FirstScanYear),
      dump_line("VerticalMagnification  = %d", b.VerticalMagnification),
      dump_line("HorizontalMagnification= %d", b.HorizontalMagnification),
      dump_line("CCDType                = %d", b.CCDType),
      dump_line("ScanSpeed              = %d", b.ScanSpeed),
      dump_line("SN                     = %.24s", b.SN),
      dump_line("PowerSavingTime        = %d", b.PowerSavingTime),
      dump_line("AutoFeed               = %d", b.AutoFeed),
      dump_line("RollerCount            = %d", b.RollerCount),
      dump_line("MultifeedCount         = %d", b.MultifeedCount),
      dump_line("JamCount               = %d", b.JamCount),
      dump_line("Reserved1              = %d", b.Reserved1),
      dump_line("IdentifyInfo           = %.16s", b.IdentifyInfo),
      dump_line("FormalName             = %.16s", b.FormalName),
      dump_line("Function Code          = %d", b.FunctionCode),
  };
}

}  // namespace cmddriver
