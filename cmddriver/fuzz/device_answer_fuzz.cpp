// Feeds the command driver's decoders whatever a device could answer. The
// first byte picks the answer, the rest is its bytes (zero-filled to size):
//   0  an INQUIRY answer: its length, its host-order record and everything
//      the driver derives from that record (quirks, pixel bounds, ability
//      records, gamma format, halftone matrices, the dump);
//   1  sense data, then the READ it ended: 4 bytes of the READ's length and 4
//      of the bytes per line (big-endian), for the bytes an end of page keeps;
//   2  a calibration or raw-data format: the READ lengths it announces and
//      the dump header made from it;
//   3  a family-3 tagged record stream (the rest of the input, exactly):
//      the INQUIRY reply it describes with its first bytes as capability
//      flags, and every record's values as the readers take them.
// A result outside its contract stops the run.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cmddriver/ability_records.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/calibration.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/io_object.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/variants/tag_records.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "mk900/device_ids.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void inquiry(const BYTE* data) {
  // The driver's first INQUIRY takes 5 bytes; the second asks for the length
  // they announce and gets that much of the same answer.
  std::array<BYTE, kInquirySize> answer{};
  const BYTE n = cmddriver::InquiryLength(data[4], static_cast<BYTE>(kInquirySize));
  require(n <= kInquirySize);
  std::memcpy(answer.data(), data, n);
  cmddriver::InquiryToHostOrder(answer.data());
  InquiryData record;
  std::memcpy(&record, answer.data(), sizeof(record));

  for (const cmddriver::DeviceKey& key : {cmddriver::DeviceKey{mk900::kVendorId, mk900::kProductId, "MK900"},
                                          cmddriver::DeviceKey{0x1234, 0x0001, "Other"}}) {
    MachineQuirks quirks;
    cmddriver::apply_quirk_table(key, quirks);
    PixelBounds bounds{};
    cmddriver::compute_pixel_bounds(record, quirks, bounds);
    InquiryData corrected = record;
    cmddriver::correct_inquiry(key, quirks, corrected);
    ScannerAbility ability{};
    cmddriver::fill_ability(corrected, ability);
    for (const cmddriver::FeederState feeder :
         {cmddriver::FeederState::none, cmddriver::FeederState::present, cmddriver::FeederState::detached}) {
      ScannerAbilityEx ex{};
      cmddriver::fill_ability_ex(corrected, bounds, quirks, feeder, "USB", "usb", ex);
    }
    const GammaFormat gamma = cmddriver::gamma_format_for(corrected.ASICShadingTableType, GammaFormat{256, 1});
    require(cmddriver::identity_gamma(gamma).size() == gamma.wTableSize);
    for (unsigned pattern = 0; pattern <= corrected.HalftoneNum; ++pattern) {
      const DWORD matrix = cmddriver::DitherMatrixIndex(corrected.HalftoneIndex, sizeof(corrected.HalftoneIndex),
                                                        static_cast<BYTE>(pattern));
      require(matrix < cmddriver::DitherMatrixTable.size());
    }
    cmddriver::inquiry_dump(corrected);
  }
}

void sense(const BYTE* data) {
  const cmddriver::SenseOutcome outcome = cmddriver::DecodeSense(data);
  require(!outcome.recovered || (outcome.fixed_format && !outcome.deferred));
  const DWORD transfer = cmddriver::load_be(data + kSenseSize, 4);
  const DWORD bytes_per_line = cmddriver::load_be(data + kSenseSize + 4, 4);
  const DWORD kept = cmddriver::EndOfPageBytes(outcome.valid_bytes, transfer, bytes_per_line);
  require(kept <= transfer);
}

void format(const BYTE* data) {
  cmddriver::CaliFormat f;
  std::memcpy(&f, data, sizeof(f));
  f.swap_words();
  require(cmddriver::CalibrationReadLength(f) <= kMaxCommandDataLen);
  require(cmddriver::RawDataReadLength(f) <= kMaxCommandDataLen);
  cmddriver::MakeCaliDumpHeader(f, f.LineCount, cmddriver::CalibrationReadLength(f), f.ability1, false);
}

void tagged_stream(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the stream is a read past the buffer.
  const auto stream = std::make_unique<BYTE[]>(size);
  std::memcpy(stream.get(), data, size);
  InquiryData reply{};
  ApplyDeviceInformation(reply, stream.get(), size);
  ApplyDeviceCapability(reply, stream.get(), std::min<size_t>(size, 2));
  TagWalker walker(stream.get(), size);
  while (const BYTE* record = walker.next()) {
    const TagHeader head = ReadTagHeader(record);
    require(record + kTagHeaderSize + head.dwDataSize <= stream.get() + size);
    uint64_t value = GetTagScalar(record);
    GetTagLargestValue(record, &value);
    require(FindTagRecord(stream.get(), size, head.dwTagIndex) <= record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 4 == 3) {
    tagged_stream(data + 1, size - 1);
    return 0;
  }
  std::array<BYTE, kInquirySize> answer{};
  std::memcpy(answer.data(), data + 1, std::min(size - 1, answer.size()));
  switch (data[0] % 4) {
    case 0: inquiry(answer.data()); break;
    case 1: sense(answer.data()); break;
    default: format(answer.data()); break;
  }
  return 0;
}
