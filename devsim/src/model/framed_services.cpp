// The framed unit's multifunction services: the raw-scan parameter block and
// raw format, raw flash data, the flash areas with their reserve, address and
// data functions, the backup file, the panel, the application list and its
// key, the fax board and the finish command. Records are little-endian.
#include <algorithm>

#include "framed_state.h"
#include "mk900/family3.h"
#include "platform/byte_order.h"

namespace devsim {
namespace {

namespace fn {
// Functions from 0x1000 up are answered in run_service with data_in bytes; those below either set
// data_size for a data-out phase that take_service_data later receives, or carry no data at all.
constexpr uint16_t kRawParameters = 0x0027;
constexpr uint16_t kRawFlash = 0x0028;
constexpr uint16_t kFlashOperation = 0x0029;
constexpr uint16_t kFinish = 0x002A;
constexpr uint16_t kReserveFlash = 0x0030;
constexpr uint16_t kReleaseFlash = 0x0031;
constexpr uint16_t kAppList = 0x0040;
constexpr uint16_t kBackupFinished = 0x0044;
constexpr uint16_t kWriteFlash = 0x0051;
constexpr uint16_t kFax = 0x0052;
constexpr uint16_t kRawFormat = 0x1005;
constexpr uint16_t kRawData = 0x1006;
constexpr uint16_t kFlashAreas = 0x1007;
constexpr uint16_t kPanel = 0x1040;
constexpr uint16_t kBackup = 0x1044;
constexpr uint16_t kReadFlash = 0x1051;
}  // namespace fn

// The panel block has room for ten 32-bit values, but only six are stored, so its last 16 bytes
// stay zero.
constexpr size_t kRawParameterSize = 32;
constexpr size_t kAreaRecordSize = 32;
constexpr size_t kOperationSize = 64;
constexpr size_t kBackupInfoSize = 20;
constexpr size_t kPanelSize = 40;
constexpr uint16_t kAppListKeyParameter = 1;
constexpr uint16_t kBackupDataParameter = 1;
// Bit 0x04 of capability byte 1 marks a fax board.
constexpr size_t kCapabilityFaxByte = 1;
constexpr BYTE kCapabilityFax = 0x04;

constexpr uint32_t kTagColorSeq = 21;  // DeviceInformation: colour comes line-sequential
// The value at offset 4 of the raw parameter block that selects three channels; any other value
// means one.
constexpr uint16_t kRawModeColor = 5;

// Sample `c` of column `x` on raw line `y`, 16 bits: a cycle of 61 steps over
// the columns, apart per channel and line, whose extremes over any window of
// columns are easy to work out. 8-bit data carries its high byte.
uint16_t raw_sample(uint32_t c, uint32_t x, uint32_t y) {
  // The residue r is below 61, so r * 0x0401 fits in 16 bits and its high byte is 4r. For example,
  // x=1, c=0, y=0 gives r=37, the sample 0x9425 and the 8-bit value 0x94.
  return static_cast<uint16_t>(((37 * x + 11 * c + 5 * y) % 61) * 0x0401);
}

// The raw data of parameter 0 (whole lines: pixel-interleaved, or per line
// one plane after the other when `line_sequential`) or of parameter 1-3 (the
// plane of one channel over all lines); 16-bit samples big-endian.
std::vector<BYTE> raw_data(const std::array<uint16_t, 19>& format, bool colour, bool line_sequential,
                           uint16_t parameter) {
  // Pixels and lines come from format words 0 and 1; if either is zero, the data is empty.
  const uint32_t pixels = format[0];
  const uint32_t lines = format[1];
  const uint32_t channels = colour ? 3 : 1;
  // Word 2 is read as bits per pixel. For example, 48 with colour gives 48/8/3 = 2 bytes per
  // sample, and 24 gives 1; any result other than 2 gives 1.
  const uint32_t width = format[2] / 8 / channels == 2 ? 2 : 1;  // bytes per sample
  std::vector<BYTE> out;
  auto put = [&](uint32_t c, uint32_t x, uint32_t y) {
    const uint16_t v = raw_sample(c, x, y);
    out.push_back(static_cast<BYTE>(v >> 8));
    if (width == 2) out.push_back(static_cast<BYTE>(v));
  };
  for (uint32_t y = 0; y < lines; ++y) {
    // Parameters 1-3 pick channel 0-2 for every pixel of the line, whatever the colour flag.
    if (parameter != 0) {
      for (uint32_t x = 0; x < pixels; ++x) put(parameter - 1u, x, y);
    } else if (line_sequential) {
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t x = 0; x < pixels; ++x) put(c, x, y);
      }
    } else {
      for (uint32_t x = 0; x < pixels; ++x) {
        for (uint32_t c = 0; c < channels; ++c) put(c, x, y);
      }
    }
  }
  return out;
}

// The area that holds `address`, or null.
FramedFlashArea* area_at(std::vector<FramedFlashArea>& areas, uint32_t address) {
  // The comparison is written as a difference so that address plus size cannot wrap. The first
  // matching area wins, and an area with empty content never matches.
  for (FramedFlashArea& a : areas) {
    if (address >= a.address && address - a.address < a.content.size()) return &a;
  }
  return nullptr;
}

}  // namespace

// Returns true when the function is handled here. Cases that return early skip the final trim;
// cases that break have data_in cut to length at the end.
bool FramedUnit::State::run_service(uint16_t function, uint16_t parameter, uint64_t length, FramedReply& reply) {
  FramedServices& s = services;
  switch (function) {
    // data_size sets how many bytes the data-out phase takes; the raw parameter block is capped at
    // 32.
    case fn::kRawParameters: reply.data_size = std::min<uint64_t>(length, kRawParameterSize); return true;
    case fn::kRawFlash:
    case fn::kAppList:
    case fn::kBackupFinished: reply.data_size = length; return true;
    case fn::kFlashOperation: reply.data_size = std::min<uint64_t>(length, kOperationSize); return true;
    case fn::kFinish: ++s.finishes; return true;
    case fn::kReserveFlash:
      // A second reserve reports kUnitReserved, yet the unit stays reserved.
      if (s.reserved) {
        reply.status = framed::kUnitReserved;
        reply.note = "already reserved";
      }
      s.reserved = true;
      return true;
    case fn::kReleaseFlash: s.reserved = false; return true;
    case fn::kWriteFlash:
      // Without a reserve, data_size stays 0, so no data-out phase is asked for.
      if (!s.reserved) {
        reply.status = framed::kUnitReserved;
        reply.note = "flash write without a reserve";
        return true;
      }
      reply.data_size = length;
      return true;
    case fn::kFax:
      // A capability record shorter than two bytes counts as no fax board.
      if (capability.size() <= kCapabilityFaxByte || (capability[kCapabilityFaxByte] & kCapabilityFax) == 0) {
        reply.status = framed::kNoFaxBoard;
        reply.note = "no fax board";
        return true;
      }
      reply.data_size = length;
      return true;
    case fn::kRawFormat:
      // The 19 format words go out as 38 little-endian bytes.
      reply.data_in.resize(2 * s.raw_format.size());
      for (size_t i = 0; i < s.raw_format.size(); ++i) platform::store_le16(&reply.data_in[2 * i], s.raw_format[i]);
      break;
    case fn::kFlashAreas:
      // The announced count, when set, replaces the real number of areas, so it can differ from
      // how many records parameter 1 lists.
      if (parameter == 0) {
        reply.data_in.resize(4);
        platform::store_le32(reply.data_in.data(),
                             s.announced_area_count.value_or(static_cast<uint32_t>(s.areas.size())));
      } else {
        for (const FramedFlashArea& a : s.areas) {
          // Each area's record: type, address, total and used at offsets 0, 4, 8 and 12, the flag
          // at 24, and zeros elsewhere.
          BYTE record[kAreaRecordSize] = {};
          platform::store_le32(record, a.type);
          platform::store_le32(record + 4, a.address);
          platform::store_le32(record + 8, a.total);
          platform::store_le32(record + 12, a.used);
          record[24] = a.flag;
          reply.data_in.insert(reply.data_in.end(), record, record + sizeof record);
        }
      }
      break;
    case fn::kReadFlash:
      // Reads start at the address the last 0x0029 block set and stop at the end of that area; an
      // address in no area answers with no data.
      if (FramedFlashArea* a = area_at(s.areas, s.flash_address)) {
        const size_t from = s.flash_address - a->address;
        const size_t n = std::min<uint64_t>(length, a->content.size() - from);
        reply.data_in.assign(a->content.begin() + static_cast<ptrdiff_t>(from),
                             a->content.begin() + static_cast<ptrdiff_t>(from + n));
      }
      break;
    case fn::kRawData: {
      // Each parameter's data is read on from where its last read stopped.
      const bool colour = s.raw_parameters.size() >= 6 && platform::load_le16(&s.raw_parameters[4]) == kRawModeColor;
      const tags::Record* seq = tags::find(device_info, kTagColorSeq);
      // Line-sequential only when DeviceInformation tag 21 exists and its first byte is 1.
      const bool line_sequential = seq != nullptr && !seq->value.empty() && seq->value[0] == 1;
      // The whole data is built again on each read; only the position is kept.
      const std::vector<BYTE> data = raw_data(s.raw_format, colour, line_sequential, parameter);
      // A parameter not read before gets a new entry at 0.
      uint64_t& at = s.raw_position[parameter];
      // For example, with 1000 bytes of data, a position of 900 and a length of 256, n is 100; the
      // next read then gets nothing.
      const uint64_t n = std::min<uint64_t>(length, data.size() - std::min<uint64_t>(at, data.size()));
      reply.data_in.assign(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + n));
      at += n;
      break;
    }
    case fn::kPanel:
      // Six values fill bytes 0-23; the rest of the 40 stay zero.
      reply.data_in.assign(kPanelSize, 0);
      for (size_t i = 0; i < s.panel.size(); ++i) platform::store_le32(&reply.data_in[4 * i], s.panel[i]);
      break;
    case fn::kBackup:
      // Parameter 1 returns the backup bytes. Any other parameter returns a 20-byte info block
      // with the size at 0 and the type at 4.
      if (parameter == kBackupDataParameter) {
        reply.data_in.assign(s.backup.begin(),
                             s.backup.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(length, s.backup.size())));
      } else {
        reply.data_in.assign(kBackupInfoSize, 0);
        platform::store_le32(reply.data_in.data(), static_cast<uint32_t>(s.backup.size()));
        platform::store_le32(reply.data_in.data() + 4, s.backup_type);
      }
      break;
    default: return false;
  }
  // For example, three area records (96 bytes) read with a length of 64 return only the first two.
  reply.data_in.resize(std::min<uint64_t>(reply.data_in.size(), length));
  return true;
}

// The data-out phase. The status is 0 unless the application-list key is wrong; false means the
// function is not a service.
bool FramedUnit::State::take_service_data(uint16_t function, uint16_t parameter, std::span<const BYTE> data,
                                          std::string& note, uint32_t& status) {
  FramedServices& s = services;
  status = 0;
  switch (function) {
    case fn::kRawParameters:
      // A new raw scan: its data is read from the start.
      s.raw_parameters.assign(data.begin(), data.end());
      // Every parameter's raw data then reads again from byte 0.
      s.raw_position.clear();
      return true;
    case fn::kRawFlash: s.raw_flash.assign(data.begin(), data.end()); return true;
    case fn::kFlashOperation:
      // A block shorter than 4 bytes sets the address to 0.
      s.flash_address = data.size() >= 4 ? platform::load_le32(data.data()) : 0;
      note = "flash address " + std::to_string(s.flash_address);
      return true;
    case fn::kWriteFlash:
      // Data is copied only up to the end of the area that holds the address. If no area holds it,
      // the data is dropped and the call still returns true.
      if (FramedFlashArea* a = area_at(s.areas, s.flash_address)) {
        const size_t from = s.flash_address - a->address;
        const size_t n = std::min(data.size(), a->content.size() - from);
        std::copy_n(data.begin(), n, a->content.begin() + static_cast<ptrdiff_t>(from));
      }
      return true;
    case fn::kAppList:
      if (parameter != kAppListKeyParameter) {
        s.app_list.assign(data.begin(), data.end());
        return true;
      }
      // The flag is overwritten on each key write, so a wrong key after a right one clears it. The
      // comparison is byte for byte over the whole data.
      s.app_key_accepted =
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size()) == mk900::kFamily3AppListKey;
      if (!s.app_key_accepted) {
        note = "wrong application-list key";
        status = framed::kWrongKey;
      }
      return true;
    // A block shorter than 4 bytes stores 0, not an empty value.
    case fn::kBackupFinished: s.backup_finished = data.size() >= 4 ? platform::load_le32(data.data()) : 0; return true;
    // Fax data is kept per parameter; new data for the same parameter replaces the old.
    case fn::kFax: s.fax[parameter].assign(data.begin(), data.end()); return true;
    default: return false;
  }
}

void FramedUnit::set_raw_format(const std::array<uint16_t, 19>& format) {
  std::lock_guard lock(state_->mutex);
  state_->services.raw_format = format;
}

void FramedUnit::add_flash_area(FramedFlashArea area) {
  // content is sized to total before it is stored, so area_at treats the whole total as the area's
  // span, padded with zeros.
  area.content.resize(area.total);
  std::lock_guard lock(state_->mutex);
  state_->services.areas.push_back(std::move(area));
}

void FramedUnit::announce_flash_area_count(std::optional<uint32_t> count) {
  std::lock_guard lock(state_->mutex);
  state_->services.announced_area_count = count;
}

// Returns a copy taken under the lock, including each area's content.
std::vector<FramedFlashArea> FramedUnit::flash_areas() const {
  std::lock_guard lock(state_->mutex);
  return state_->services.areas;
}

void FramedUnit::set_backup(uint32_t type, std::vector<BYTE> data) {
  std::lock_guard lock(state_->mutex);
  state_->services.backup_type = type;
  state_->services.backup = std::move(data);
}

void FramedUnit::set_panel(const std::array<uint32_t, 6>& values) {
  std::lock_guard lock(state_->mutex);
  state_->services.panel = values;
}

// Returns a copy of the host-written service fields, taken under the lock.
FramedServiceRecord FramedUnit::services() const {
  std::lock_guard lock(state_->mutex);
  const FramedServices& s = state_->services;
  return {s.raw_parameters,   s.raw_flash, s.backup_finished, s.app_list,
          s.app_key_accepted, s.fax,       s.finishes,        s.reserved};
}

}  // namespace devsim
