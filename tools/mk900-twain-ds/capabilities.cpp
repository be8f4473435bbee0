#include "capabilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fix32.h"
#include "platform/types.h"
#include "trace.h"

namespace twain_ds {
namespace {

// A flatbed has no duplex, double-feed detection or automatic feed.
constexpr TW_UINT16 kUnsupported[] = {CAP_DUPLEXENABLED, CAP_DOUBLEFEEDDETECTION, CAP_DOUBLEFEEDDETECTIONRESPONSE,
                                      CAP_AUTOFEED};
// These answer MSG_GET but Set refuses them with TWCC_CAPBADOPERATION.
constexpr TW_UINT16 kReadOnly[] = {ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, CAP_FEEDERLOADED};
// The most items a set's array may claim.
constexpr TW_UINT32 kMaxSetItems = 256;

template <size_t N>
bool Among(TW_UINT16 cap, const TW_UINT16 (&caps)[N]) {
  return std::find(std::begin(caps), std::end(caps), cap) != std::end(caps);
}

// A ONEVALUE container whose current value is its one item.
CapValue One(TW_UINT16 item_type, TW_UINT32 item) { return CapValue{TWON_ONEVALUE, item_type, {item}, {}, item}; }

// The item's number as a signed integer of its type.
int64_t Integer(TW_UINT16 item_type, TW_UINT32 item) {
  switch (item_type) {
    case TWTY_INT8: return static_cast<TW_INT8>(item & 0xFF);
    case TWTY_INT16: return static_cast<TW_INT16>(item & 0xFFFF);
    case TWTY_INT32: return static_cast<TW_INT32>(item);
    case TWTY_UINT8: return item & 0xFF;
    case TWTY_UINT16:
    case TWTY_BOOL: return item & 0xFFFF;
    default: return item;
  }
}

// The container's name for trace text; "?" for any other type.
const char* ContainerName(TW_UINT16 con_type) {
  switch (con_type) {
    case TWON_ONEVALUE: return "ONEVALUE";
    case TWON_ARRAY: return "ARRAY";
    case TWON_ENUMERATION: return "ENUMERATION";
    case TWON_RANGE: return "RANGE";
    default: return "?";
  }
}

// The capability's number, e.g. "0x1101"; six characters and the terminator fit the buffer.
std::string CapText(TW_UINT16 cap) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", cap);
  return text;
}

}  // namespace

// Text items are shown by their text, numeric ones as their items joined by commas.
std::string ValueText(const CapValue& value) {
  std::string text = std::string(ContainerName(value.con_type)) + " " + ItemTypeName(value.item_type);
  if (StringItemCapacity(value.item_type)) return text + " " + value.text;
  for (size_t i = 0; i < value.items.size(); ++i) {
    text += (i == 0 ? " " : ",") + ItemText(value.item_type, value.items[i]);
  }
  return text;
}

Capabilities::Capabilities(const Settings& settings, const TW_ENTRYPOINT& manager)
    : settings_(settings), manager_(manager) {
  ResetAll();
}

void Capabilities::ResetAll() {
  // The assignment replaces every stored value, so values set earlier are dropped; CAP_XFERCOUNT's
  // 0xFFFF reads as -1 under TWTY_INT16.
  values_ = {
      {CAP_INDICATORS, One(TWTY_BOOL, TRUE)},
      {ICAP_XFERMECH, One(TWTY_UINT16, TWSX_NATIVE)},
      {CAP_XFERCOUNT, One(TWTY_INT16, 0xFFFF)},
      {CAP_FEEDERENABLED, One(TWTY_BOOL, FALSE)},
      {CAP_AUTOMATICSENSEMEDIUM, One(TWTY_BOOL, FALSE)},
      {ICAP_PIXELTYPE, One(TWTY_UINT16, TWPT_BW)},
      {ICAP_COMPRESSION, One(TWTY_UINT16, TWCP_NONE)},
      {ICAP_BITDEPTHREDUCTION, One(TWTY_UINT16, TWBR_THRESHOLD)},
      {ICAP_BRIGHTNESS, One(TWTY_FIX32, 0)},
      {ICAP_CONTRAST, One(TWTY_FIX32, 0)},
      {ICAP_THRESHOLD, One(TWTY_FIX32, Fix32Item(128))},
  };
  // The settings' defaults come after the fixed values, so they override them or add capabilities.
  for (const auto& [cap, start] : settings_.defaults) values_[cap] = One(start.item_type, start.item);
  unit_ = settings_.units == UnitOffer::kInches ? TWUN_INCHES : TWUN_PIXELS;
  // Resolutions start at 200 dpi whatever the unit.
  x_dpi_ = y_dpi_ = 200;
}

// How many of the current unit make an inch: in centimetres, 300 dpi reads 300 / 2.54, about
// 118.11; in pixels the divisor is x_dpi_; inches and unknown units give 1.
double Capabilities::UnitsPerInch() const {
  switch (unit_) {
    case TWUN_CENTIMETERS: return 2.54;
    case TWUN_PICAS: return 6;
    case TWUN_POINTS: return 72;
    case TWUN_TWIPS: return 1440;
    case TWUN_PIXELS: return x_dpi_;
    case TWUN_MILLIMETERS: return 25.4;
    default: return 1;
  }
}

// The first item of the current value, or 0 when the capability has none.
TW_UINT16 Capabilities::Number(TW_UINT16 cap) const {
  const auto value = Current(cap);
  return value && !value->items.empty() ? static_cast<TW_UINT16>(value->items.front()) : 0;
}

// Units, resolutions, physical size and feeder state are computed on each call, never taken from
// values_.
std::optional<CapValue> Capabilities::Current(TW_UINT16 cap) const {
  switch (cap) {
    case ICAP_UNITS: return One(TWTY_UINT16, unit_);
    case ICAP_XRESOLUTION: return One(TWTY_FIX32, Fix32Item(x_dpi_ / UnitsPerInch()));
    case ICAP_YRESOLUTION: return One(TWTY_FIX32, Fix32Item(y_dpi_ / UnitsPerInch()));
    case ICAP_PHYSICALWIDTH: return One(TWTY_FIX32, Fix32Item(BedWidth() * UnitsPerInch()));
    case ICAP_PHYSICALHEIGHT: return One(TWTY_FIX32, Fix32Item(BedHeight() * UnitsPerInch()));
    case CAP_FEEDERLOADED: return One(TWTY_BOOL, settings_.feeder_loaded ? TRUE : FALSE);
    default: break;
  }
  const auto it = values_.find(cap);
  if (it == values_.end()) return std::nullopt;
  CapValue value = it->second;
  // Under the settings' indicators_read_back, "true" reads back TRUE whatever was set, and "type"
  // keeps the value but reports it as TWTY_INT16.
  if (cap == CAP_INDICATORS && settings_.indicators_read_back == "true") value = One(TWTY_BOOL, TRUE);
  if (cap == CAP_INDICATORS && settings_.indicators_read_back == "type") value.item_type = TWTY_INT16;
  return value;
}

// Each offer has the current unit_ as its current value.
CapValue Capabilities::UnitsOffered() const {
  switch (settings_.units) {
    case UnitOffer::kInches:
      return CapValue{TWON_ENUMERATION, TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}, {}, unit_};
    case UnitOffer::kEnumeration:
      return CapValue{TWON_ENUMERATION, TWTY_UINT16, {TWUN_PIXELS, TWUN_CENTIMETERS}, {}, unit_};
    case UnitOffer::kArray: return CapValue{TWON_ARRAY, TWTY_UINT16, {TWUN_PIXELS, TWUN_CENTIMETERS}, {}, unit_};
    case UnitOffer::kRange:
      // Centimetres to pixels in one step: the two values.
      return CapValue{
          TWON_RANGE, TWTY_UINT16, {TWUN_CENTIMETERS, TWUN_PIXELS, TWUN_PIXELS - TWUN_CENTIMETERS}, {}, unit_};
  }
  // Any other UnitOffer value offers an empty value.
  return {};
}

// The list is the one for the current pixel type; a type without one gets the static empty list.
const std::vector<uint32_t>& Capabilities::ResolutionList() const {
  static const std::vector<uint32_t> kNone;
  const auto list = resolutions_.find(PixelType());
  return list == resolutions_.end() ? kNone : list->second;
}

// With no list, only the current resolution is offered; otherwise each listed dpi is given in the
// current unit, and the current one need not be among them.
CapValue Capabilities::ResolutionOffered(double dpi) const {
  const std::vector<uint32_t>& list = ResolutionList();
  const TW_UINT32 current = Fix32Item(dpi / UnitsPerInch());
  if (list.empty()) return One(TWTY_FIX32, current);
  CapValue offered{TWON_ENUMERATION, TWTY_FIX32, {}, {}, current};
  for (const uint32_t value : list) offered.items.push_back(Fix32Item(value / UnitsPerInch()));
  return offered;
}

// accept_any in the settings passes every value unchecked.
TW_UINT16 Capabilities::Check(TW_UINT16 cap, TW_UINT32 item, TW_UINT16 item_type) const {
  if (settings_.accept_any) return TWCC_SUCCESS;
  const int64_t number = Integer(item_type, item);
  auto allowed = [number](std::initializer_list<int64_t> values) {
    return std::find(values.begin(), values.end(), number) != values.end() ? TWCC_SUCCESS : TWCC_BADVALUE;
  };
  switch (cap) {
    case ICAP_UNITS:
      if (settings_.units == UnitOffer::kInches) {
        return allowed({TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS});
      }
      return allowed({TWUN_PIXELS, TWUN_CENTIMETERS});
    case ICAP_XFERMECH: return allowed({TWSX_NATIVE, TWSX_MEMORY});
    // -1 (as many as the application wants) or a count of 1 and more.
    case CAP_XFERCOUNT: return number == -1 || number > 0 ? TWCC_SUCCESS : TWCC_BADVALUE;
    case ICAP_PIXELTYPE: return allowed({TWPT_BW, TWPT_GRAY, TWPT_RGB});
    case ICAP_COMPRESSION: return allowed({TWCP_NONE, TWCP_JPEG});
    case CAP_FEEDERENABLED: return settings_.feeder ? allowed({FALSE, TRUE}) : allowed({FALSE});
    // The item is turned back into dpi by the current unit, with 0.01 dpi of slack for FIX32
    // rounding: 118.11 per centimetre gives about 299.9994 dpi, which matches 300.
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      const double dpi = Fix32Number(item) * UnitsPerInch();
      const std::vector<uint32_t>& list = ResolutionList();
      if (!list.empty()) {
        const bool offered =
            std::any_of(list.begin(), list.end(), [dpi](uint32_t value) { return std::abs(dpi - value) <= 0.01; });
        return offered ? TWCC_SUCCESS : TWCC_BADVALUE;
      }
      // Without a list, any resolution from 50 to 1200 dpi passes.
      return dpi >= 50 - 0.01 && dpi <= 1200 + 0.01 ? TWCC_SUCCESS : TWCC_BADVALUE;
    }
    // Capabilities not named here take any value.
    default: return TWCC_SUCCESS;
  }
}

// A refusal applies when it is for any request or for this one (get or set).
std::optional<ReplySpec> Capabilities::Refused(TW_UINT16 cap, RefuseOn request) const {
  const auto refusal = settings_.refusals.find(cap);
  if (refusal == settings_.refusals.end()) return std::nullopt;
  if (refusal->second.on != RefuseOn::kAny && refusal->second.on != request) return std::nullopt;
  return refusal->second.reply;
}

// The settings' refusals come first, so they can refuse even a capability the source answers.
ReplySpec Capabilities::Get(TW_UINT16 msg, TW_CAPABILITY& capability, std::string& detail) {
  const TW_UINT16 cap = capability.Cap;
  detail = CapText(cap);
  if (const auto refusal = Refused(cap, RefuseOn::kGet)) return *refusal;
  if (Among(cap, kUnsupported)) return ReplySpec{TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
  std::optional<CapValue> value = Current(cap);
  // MSG_GET answers what is offered for units and resolutions; other messages get only the current
  // value.
  if (msg == MSG_GET && cap == ICAP_UNITS) value = UnitsOffered();
  if (msg == MSG_GET && cap == ICAP_XRESOLUTION) value = ResolutionOffered(x_dpi_);
  if (msg == MSG_GET && cap == ICAP_YRESOLUTION) value = ResolutionOffered(y_dpi_);
  if (!value) return ReplySpec{TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
  const TW_HANDLE container = Container(*value);
  if (!container) return ReplySpec{TWRC_FAILURE, TWCC_LOWMEMORY};
  capability.ConType = value->con_type;
  capability.hContainer = container;
  // On success the trace detail also gets the value sent.
  detail += " " + ValueText(*value);
  return ReplySpec{};
}

// The container is read before any refusal, so the trace detail shows what the application asked
// for even when it is refused.
ReplySpec Capabilities::Set(const TW_CAPABILITY& capability, std::string& detail) {
  const TW_UINT16 cap = capability.Cap;
  detail = CapText(cap);
  const std::optional<CapValue> value = ReadContainer(capability);
  if (value) detail += " " + ValueText(*value);
  if (const auto refusal = Refused(cap, RefuseOn::kSet)) return *refusal;
  // Only a capability that MSG_GET answers may be set.
  if (Among(cap, kUnsupported) || !Current(cap)) return ReplySpec{TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
  if (Among(cap, kReadOnly)) return ReplySpec{TWRC_FAILURE, TWCC_CAPBADOPERATION};
  if (!value) return ReplySpec{TWRC_FAILURE, TWCC_BADVALUE};
  // Only the first item is checked, and only that item is applied for units, resolutions and
  // transfer mechanism; other capabilities keep the whole value.
  const TW_UINT32 item = value->items.empty() ? 0 : value->items.front();
  if (const TW_UINT16 why = Check(cap, item, value->item_type); why != TWCC_SUCCESS) {
    return ReplySpec{TWRC_FAILURE, why};
  }
  switch (cap) {
    // A change of unit leaves the stored dpi alone, so later resolution reads come out in the new
    // unit.
    case ICAP_UNITS: unit_ = static_cast<TW_UINT16>(item); break;
    case ICAP_XRESOLUTION: x_dpi_ = Fix32Number(item) * UnitsPerInch(); break;
    case ICAP_YRESOLUTION: y_dpi_ = Fix32Number(item) * UnitsPerInch(); break;
    case ICAP_XFERMECH:
      // With xfermech_stuck set, a request for native transfer is stored as memory transfer.
      values_[cap] = One(TWTY_UINT16, settings_.xfermech_stuck && item == TWSX_NATIVE ? TWSX_MEMORY : item);
      break;
    default: values_[cap] = *value;
  }
  return ReplySpec{};
}

// Gives nullopt for a missing or unlockable handle, an array of more than kMaxSetItems items, or
// an enumeration or range, which Set then answers with TWCC_BADVALUE.
std::optional<CapValue> Capabilities::ReadContainer(const TW_CAPABILITY& capability) const {
  const TW_HANDLE handle = capability.hContainer;
  if (!handle) return std::nullopt;
  const auto* data = static_cast<const TW_UINT8*>(manager_.DSM_MemLock(handle));
  if (!data) return std::nullopt;
  CapValue value;
  value.con_type = capability.ConType;
  // Every container begins with its item type; memcpy reads it whatever the alignment of the data.
  std::memcpy(&value.item_type, data, sizeof value.item_type);
  bool read = true;
  if (const size_t capacity = StringItemCapacity(value.item_type); capacity && value.con_type == TWON_ONEVALUE) {
    const char* text = reinterpret_cast<const char*>(data + offsetof(TW_ONEVALUE, Item));
    // A text item is read up to its type's capacity and may lack a terminator.
    value.text.assign(text, strnlen(text, capacity));
  } else if (value.con_type == TWON_ONEVALUE) {
    TW_UINT32 item = 0;
    std::memcpy(&item, data + offsetof(TW_ONEVALUE, Item), sizeof item);
    value.items.push_back(item);
  } else if (value.con_type == TWON_ARRAY) {
    TW_UINT32 count = 0;
    std::memcpy(&count, data + offsetof(TW_ARRAY, NumItems), sizeof count);
    read = count <= kMaxSetItems;
    const size_t width = NumericItemSize(value.item_type);
    for (TW_UINT32 i = 0; read && i < count; ++i) {
      TW_UINT32 item = 0;
      // Each item takes `width` bytes of a zeroed 32-bit value.
      std::memcpy(&item, data + offsetof(TW_ARRAY, ItemList) + i * width, width);
      value.items.push_back(item);
    }
  } else {
    read = false;
  }
  // The handle is unlocked on every path after a successful lock, before the result is decided.
  manager_.DSM_MemUnlock(handle);
  if (!read) return std::nullopt;
  return value;
}

// The size follows the container type, e.g. an array of three TWTY_UINT16 takes offsetof(TW_ARRAY,
// ItemList) + 3 x 2 bytes; a text item type replaces it with a ONEVALUE holding its capacity and
// one more byte.
TW_HANDLE Capabilities::Container(const CapValue& value) const {
  const size_t width = NumericItemSize(value.item_type);
  const TW_UINT32 count = static_cast<TW_UINT32>(value.items.size());
  size_t size = sizeof(TW_ONEVALUE);
  if (value.con_type == TWON_ARRAY) size = offsetof(TW_ARRAY, ItemList) + count * width;
  if (value.con_type == TWON_ENUMERATION) size = offsetof(TW_ENUMERATION, ItemList) + count * width;
  if (value.con_type == TWON_RANGE) size = sizeof(TW_RANGE);
  if (StringItemCapacity(value.item_type)) size = offsetof(TW_ONEVALUE, Item) + StringItemCapacity(value.item_type) + 1;
  const TW_HANDLE handle = manager_.DSM_MemAllocate(static_cast<TW_UINT32>(size));
  auto* data = handle ? static_cast<TW_UINT8*>(manager_.DSM_MemLock(handle)) : nullptr;
  // A handle that cannot be locked is freed, so a failure leaves nothing allocated.
  if (!data) {
    if (handle) manager_.DSM_MemFree(handle);
    return nullptr;
  }
  std::memcpy(data, &value.item_type, sizeof value.item_type);
  auto put = [data](size_t offset, TW_UINT32 field, size_t bytes) { std::memcpy(data + offset, &field, bytes); };
  switch (value.con_type) {
    case TWON_ONEVALUE:
      if (StringItemCapacity(value.item_type)) {
        std::memcpy(data + offsetof(TW_ONEVALUE, Item), value.text.data(), value.text.size());
      } else {
        // A numeric ONEVALUE is written as 4 bytes whatever its item type, 0 when there is no
        // item.
        put(offsetof(TW_ONEVALUE, Item), value.items.empty() ? 0 : value.items.front(), 4);
      }
      break;
    case TWON_ARRAY:
      put(offsetof(TW_ARRAY, NumItems), count, 4);
      for (TW_UINT32 i = 0; i < count; ++i) put(offsetof(TW_ARRAY, ItemList) + i * width, value.items[i], width);
      break;
    case TWON_ENUMERATION: {
      // CurrentIndex is the position of `current` among the items, 0 when it is not among them, as
      // with a resolution that is not on the list.
      const auto current = std::find(value.items.begin(), value.items.end(), value.current);
      put(offsetof(TW_ENUMERATION, NumItems), count, 4);
      put(offsetof(TW_ENUMERATION, CurrentIndex),
          current == value.items.end() ? 0 : static_cast<TW_UINT32>(current - value.items.begin()), 4);
      for (TW_UINT32 i = 0; i < count; ++i) put(offsetof(TW_ENUMERATION, ItemList) + i * width, value.items[i], width);
      break;
    }
    // A range holds minimum, maximum and step in items[0..2], and `current` as both its default
    // and its current value.
    case TWON_RANGE:
      put(offsetof(TW_RANGE, MinValue), value.items[0], 4);
      put(offsetof(TW_RANGE, MaxValue), value.items[1], 4);
      put(offsetof(TW_RANGE, StepSize), value.items[2], 4);
      put(offsetof(TW_RANGE, DefaultValue), value.current, 4);
      put(offsetof(TW_RANGE, CurrentValue), value.current, 4);
      break;
  }
  // The handle goes back unlocked, for the caller to put into the capability.
  manager_.DSM_MemUnlock(handle);
  return handle;
}

}  // namespace twain_ds
