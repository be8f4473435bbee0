/*
 * Answers the family-4 SEND and READ command blocks whose layout differs from the MK900's. SEND
 * stores colour matrix, convolution, ASIC register, flash, firmware and application-list data.
 * READ returns NVM bytes, a fixed firmware version reply, register values, LCD information and
 * flash areas. family4_send and family4_read return false for a data type they do not handle,
 * leaving it to the caller. Flash state lives in flash_areas_ and two per-area cursors:
 * family4_flash_init fills the areas, and a flash information read resets both cursors, so the
 * flash reads and writes after it start at offset 0.
 */
#include "family4_commands.h"

#include <algorithm>
#include <string_view>

#include "mk900/family4.h"
#include "wire.h"

namespace devsim {
namespace {

// Operation codes matched against byte 0 of a block, and the value that byte 5 of a SCAN block may
// carry besides 0.
constexpr BYTE kScan = 0x1B;
constexpr BYTE kRead = 0x28;
constexpr BYTE kScanFlag = 0x40;

// Codes handed to fail: one for a block or data that does not fit the command, one for a firmware
// whose checksum does not match.
constexpr BYTE kInvalidField = 0x24;
constexpr BYTE kInvalidParameter = 0x26;

// Data types of the family's services.
constexpr BYTE kFirmwareVersion = 0x52;
constexpr BYTE kNvm = 0x69;
constexpr BYTE kFlashInfo = 0x6A;
constexpr BYTE kFlashData = 0x6B;
constexpr BYTE kFlashWrite = 0x86;
constexpr BYTE kFirmware = 0x90;
constexpr BYTE kColorMatrix = 0x83;
constexpr BYTE kConvolution = 0x89;
constexpr BYTE kAsicRegister = 0xB0;
constexpr BYTE kAppList = 0xC1;
constexpr BYTE kFinish = 0xC2;

// The firmware version reply: four texts at 0, 64, 128 and 192, the third
// longer than a host's 31-character slot.
constexpr std::string_view kVersionTexts[] = {"X40 main 1.05", "X40 engine 2.10",
                                              "X40 panel 0.90 build 20261215 revision A", "X40 fax 1.00"};
// Four 64-byte slots fill the 256-byte reply exactly; the reply is zero-filled, so each text ends
// at the first zero of its slot.
constexpr size_t kVersionReplySize = 256;
constexpr size_t kVersionStride = 64;

// The largest flash write, and the largest flash read except a whole fax read.
constexpr uint32_t kFlashChunkMax = 0x8000;
// Area 2 holds three panel bytes followed by the LCD text; flash writes to area 0 act on area 2.
constexpr size_t kPanelBytes = 3;
constexpr uint16_t kPanelArea = 2;
constexpr size_t kPhoneBookSize = 0x9000;
// The first three bytes of an LCD text write; byte 3 then gives the text's length.
constexpr BYTE kLcdTextMark[] = {0x00, 0xFF, 0xFF};
// Area 7 starts with 40 bytes of fax information, and any fax data follows them.
constexpr uint16_t kFaxArea = 7;
constexpr size_t kFaxInfoSize = 40;
// The LCD information (READ 0xC1, reserved byte 1): two bytes, two
// big-endian 16-bit values, two bytes.
constexpr BYTE kLcdInformation[32] = {0x10, 0x02, 0x00, 0x50, 0x01, 0x40, 0x07, 0x08};

}  // namespace

void Device::family4_flash_init() {
  // Resetting every area drops whatever set_fax or earlier flash writes put there.
  flash_areas_ = {};
  flash_areas_[1].resize(kPhoneBookSize);
  // Phone book byte i is i*7+1 cut to a byte: byte 0 is 1, byte 1 is 8, byte 37 is 260 mod 256 =
  // 4.
  for (size_t i = 0; i < kPhoneBookSize; ++i) flash_areas_[1][i] = static_cast<BYTE>(i * 7 + 1);
  flash_areas_[kPanelArea] = {1, 2, 3};
  // Area 2 becomes 8 bytes long, so a flash information read then reports a text offset of 3 and a
  // length of 5.
  flash_areas_[kPanelArea].insert(flash_areas_[kPanelArea].end(), {'R', 'e', 'a', 'd', 'y'});
  flash_areas_[kFaxArea].resize(kFaxInfoSize);  // no fax
}

void Device::family4_flash_info(Answer& answer) {
  // Bytes per unit, ability, eight big-endian sizes: the LCD text's offset
  // in area 2 and its length, the raw line (the profile's), the phone book.
  std::array<BYTE, 40> info{};
  info[0] = 1;
  // Sizes given through set_flash_text_sizes win; otherwise the offset is 3 and the length is
  // whatever follows the panel bytes. Init and area-0 writes keep area 2 at least three bytes
  // long, so the subtraction does not wrap.
  const std::array<uint32_t, 2> text = flash_text_sizes_.value_or(
      std::array<uint32_t, 2>{kPanelBytes, static_cast<uint32_t>(flash_areas_[kPanelArea].size() - kPanelBytes)});
  wire::put_be32(&info[2], text[0]);
  wire::put_be32(&info[6], text[1]);
  // The raw line size is the profile's flash_size(2) unless set_flash_line_size gave one.
  wire::put_be32(&info[10], flash_line_size_.value_or(profile_.flash_size(2)));
  wire::put_be32(&info[14], static_cast<uint32_t>(flash_areas_[1].size()));
  // Both cursors restart here, so the first flash read or write after an information read begins
  // at offset 0 of each area.
  flash_cursor_ = {};
  flash_write_cursor_ = {};
  // A host asking for fewer than 40 bytes gets only the leading ones.
  answer.fixed.assign(info.begin(), info.begin() + std::min<size_t>(info.size(), answer.length));
}

void Device::set_flash_text_sizes(std::optional<std::array<uint32_t, 2>> sizes) {
  std::lock_guard lock(mutex_);
  flash_text_sizes_ = sizes;
}

void Device::set_flash_line_size(std::optional<uint32_t> size) {
  std::lock_guard lock(mutex_);
  flash_line_size_ = size;
}

void Device::set_firmware_needed(bool needed) {
  std::lock_guard lock(mutex_);
  // A firmware SEND with a good checksum clears this again.
  firmware_status_[0] = needed ? 1 : 0;
}

void Device::set_fax(std::vector<BYTE> info_and_data) {
  std::lock_guard lock(mutex_);
  flash_areas_[kFaxArea] = std::move(info_and_data);
  // Padding to 40 bytes keeps a 40-byte information read full even when less was given.
  if (flash_areas_[kFaxArea].size() < kFaxInfoSize) flash_areas_[kFaxArea].resize(kFaxInfoSize);
}

// The area comes from bytes 4-5 of the block. For area 0, three bytes replace the panel values,
// and anything else must be an LCD text, which replaces the old text. Other areas take chunks at
// their write cursor.
void Device::family4_flash_write(uint16_t area, std::span<const BYTE> out, Answer& answer) {
  // Bounds are checked before area 0 is mapped to 2, and a chunk must hold 1 to 0x8000 bytes.
  if (area >= flash_areas_.size() || out.empty() || out.size() > kFlashChunkMax)
    return fail(answer, 0, kInvalidField, 0);
  std::vector<BYTE>& bytes = flash_areas_[area == 0 ? kPanelArea : area];
  if (area == 0 && out.size() == kPanelBytes) {
    std::copy(out.begin(), out.end(), bytes.begin());
  } else if (area == 0) {
    // 00 FF FF, the length, the text.
    if (out.size() < 4 || !std::equal(std::begin(kLcdTextMark), std::end(kLcdTextMark), out.begin()) ||
        out.size() != size_t{4} + out[3]) {
      // For example 00 FF FF 05 followed by five text bytes is 9 bytes, 4 + 5, and passes; a
      // length byte that disagrees with the bytes sent fails here.
      return fail(answer, 0, kInvalidField, 0);
    }
    // Cutting back to the panel bytes first makes the new text replace the old one rather than
    // append to it.
    bytes.resize(kPanelBytes);
    bytes.insert(bytes.end(), out.begin() + 4, out.end());
  } else {
    uint32_t& at = flash_write_cursor_[area];
    // The area grows to fit the chunk. Two 0x8000-byte writes to area 1 after an information read
    // land at 0 and 0x8000 and grow the area from 0x9000 to 0x10000 bytes.
    if (bytes.size() < at + out.size()) bytes.resize(at + out.size());
    std::copy(out.begin(), out.end(), bytes.begin() + at);
    at += static_cast<uint32_t>(out.size());
  }
}

bool Device::family4_send(const Cdb& cdb, std::span<const BYTE> out, Answer& answer) {
  // Bytes 4-5 of the block, big-endian: the flash area or the application-list step.
  const uint16_t dtq = wire::be16(&cdb[4]);
  // Fails the answer on a wrong data size and reports whether the size was right. The cases below
  // still return true either way, since their type is handled.
  auto sized = [&](size_t size) {
    if (out.size() != size) fail(answer, 0, kInvalidField, 0);
    return out.size() == size;
  };
  switch (cdb[2]) {
    case kColorMatrix: sized(18); return true;  // the command log keeps what was sent
    case kConvolution: sized(6); return true;
    case kFinish: sized(10); return true;
    case kAsicRegister:
      // The data is two big-endian address bytes, then the value, which a READ of the same
      // register returns.
      if (sized(3)) asic_registers_[wire::be16(out.data())] = out[2];
      return true;
    case kFlashWrite: family4_flash_write(dtq, out, answer); return true;
    case kFirmware: {
      // The firmware, then the 32-bit sum of its bytes big-endian: a good
      // sum ends the unit's request for firmware.
      if (out.size() < 4) {
        fail(answer, 0, kInvalidField, 0);
        return true;
      }
      uint32_t sum = 0;
      // The sum covers every byte before the last four and wraps at 2^32: firmware 01 02 followed
      // by 00 00 00 03 passes.
      for (size_t i = 0; i + 4 < out.size(); ++i) sum += out[i];
      if (sum != wire::be32(&out[out.size() - 4])) {
        fail(answer, 0, kInvalidParameter, 0);
      } else {
        firmware_status_[0] = 0;
      }
      return true;
    }
    case kAppList:
      // Step 0 keeps a four-byte checksum, which a READ of this type with byte 3 other than 1
      // returns. Step 2 must match the family's key, and step 1 accepts any data.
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
  // Trims a reply to the host's allocation length; a longer allocation gets only the reply's own
  // bytes.
  auto give = [&](std::span<const BYTE> bytes) {
    answer.fixed.assign(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), answer.length));
  };
  switch (cdb[2]) {
    case kNvm: {
      // From the address of a SEND 0xD0 just before, else from the start.
      const size_t at = nvm_address_.value_or(0);
      // Clearing it means one SEND address serves a single read.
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
      // The register address comes from bytes 4-5 of the block; a register never written reads 0.
      const std::array<BYTE, 1> value{it == asic_registers_.end() ? BYTE{0} : it->second};
      give(value);
      return true;
    }
    case kAppList:
      // A byte 3 of 1 picks the LCD information; any other value picks the checksum stored by SEND
      // step 0.
      if (cdb[3] == 1) {
        give(kLcdInformation);
      } else {
        give(app_list_checksum_);
      }
      return true;
    case kFlashInfo: family4_flash_info(answer); return true;
    case kFlashData: {
      const unsigned area = cdb[3];
      if (area >= flash_areas_.size()) {
        fail(answer, 0, kInvalidField, 0);
        return true;
      }
      const std::vector<BYTE>& bytes = flash_areas_[area];
      // Reads are chunks of the area, but for the fax's data, which comes
      // whole in one read after its information.
      const bool whole_fax = area == kFaxArea && flash_cursor_[area] + answer.length <= bytes.size();
      if (answer.length > kFlashChunkMax && !whole_fax) {
        fail(answer, 0, kInvalidField, 0);
        return true;
      }
      // A 40-byte read rewinds the fax cursor, so each information read restarts the
      // information-then-data pair.
      if (area == kFaxArea && answer.length == kFaxInfoSize) flash_cursor_[area] = 0;  // the fax's information
      answer.fixed.assign(answer.length, 0);
      // Bytes past the area's end stay 0, so a read beyond the data returns zeros.
      for (uint32_t i = 0; i < answer.length && flash_cursor_[area] + i < bytes.size(); ++i) {
        answer.fixed[i] = bytes[flash_cursor_[area] + i];
      }
      // The cursor advances by the full length asked for, even past the end of the area.
      flash_cursor_[area] += answer.length;
      return true;
    }
    default: return false;
  }
}

namespace family4 {

uint32_t data_in_length(const Cdb& cdb) {
  // Only a READ of the image data type takes its length from bytes 6-9; every other block goes to
  // the general rule.
  if (cdb[0] == kRead && cdb[2] == mk900::family4::kImageDataType) return wire::be32(&cdb[6]);
  return devsim::data_in_length(cdb);
}

bool scan_block_ok(const Cdb& cdb) {
  // Byte 0 must also be the SCAN opcode, so any other block fails.
  return cdb[0] == kScan && cdb[4] == mk900::family4::kScanTransferLength && (cdb[5] == kScanFlag || cdb[5] == 0);
}

}  // namespace family4
}  // namespace devsim
