// The capabilities of the stand-in's flatbed: what it supports, allows and
// starts with, and the containers it answers in (allocated with the
// manager's memory functions, which the application frees).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/twain_protocol.h"
#include "settings.h"

namespace twain_ds {

// A capability's value: its item type and items (a ONEVALUE has one, a
// RANGE its minimum, maximum and step), or its text for the string item
// types; `current` is an enumeration's current item and a range's current
// value.
struct CapValue {
  TW_UINT16 con_type = TWON_ONEVALUE;
  TW_UINT16 item_type = TWTY_UINT16;
  std::vector<TW_UINT32> items;
  std::string text;
  TW_UINT32 current = 0;
};

// The resolutions a scanner offers, in dots per inch, by pixel type
// (TWPT_BW, TWPT_GRAY, TWPT_RGB).
using ResolutionLists = std::map<TW_UINT16, std::vector<uint32_t>>;

class Capabilities {
 public:
  Capabilities(const Settings& settings, const TW_ENTRYPOINT& manager);

  // From now on the resolutions are those of `lists` for the current pixel
  // type: offered as an enumeration, and no other value is taken. A pixel
  // type without a list takes any resolution of the stand-in's range.
  void OfferResolutions(ResolutionLists lists) { resolutions_ = std::move(lists); }

  // MSG_GET and MSG_GETCURRENT: fills the record's ConType and hContainer.
  // `detail` says what was answered.
  ReplySpec Get(TW_UINT16 msg, TW_CAPABILITY& capability, std::string& detail);
  // MSG_SET from the record's container: only of a capability that MSG_GET
  // answers (else TWCC_CAPUNSUPPORTED), with a value it takes (else
  // TWCC_BADVALUE).
  ReplySpec Set(const TW_CAPABILITY& capability, std::string& detail);
  // MSG_RESETALL: every capability back to its starting value.
  void ResetAll();

  TW_UINT16 PixelType() const { return Number(ICAP_PIXELTYPE); }
  TW_UINT16 Compression() const { return Number(ICAP_COMPRESSION); }
  double XDpi() const { return x_dpi_; }
  double YDpi() const { return y_dpi_; }
  // A length in the current unit in inches, and a resolution per inch in
  // the current unit.
  double Inches(double length) const { return length / UnitsPerInch(); }
  double PerUnit(double per_inch) const { return per_inch / UnitsPerInch(); }
  double BedWidth() const { return settings_.bed_width / 1000.0; }
  double BedHeight() const { return settings_.bed_height / 1000.0; }

 private:
  double UnitsPerInch() const;
  // The reply the settings ask for when `cap` is refused for `request`.
  std::optional<ReplySpec> Refused(TW_UINT16 cap, RefuseOn request) const;
  TW_UINT16 Number(TW_UINT16 cap) const;
  std::optional<CapValue> Current(TW_UINT16 cap) const;
  // Whether `value` may be set for `cap`; TWCC_SUCCESS or why not.
  TW_UINT16 Check(TW_UINT16 cap, TW_UINT32 item, TW_UINT16 item_type) const;
  CapValue UnitsOffered() const;
  // The resolutions offered for the current pixel type; empty: no list.
  const std::vector<uint32_t>& ResolutionList() const;
  // `dpi` as offered to the application: an enumeration of the list with
  // `dpi` current, or the one value when there is no list.
  CapValue ResolutionOffered(double dpi) const;
  // A container holding `value`, from the manager's memory.
  TW_HANDLE Container(const CapValue& value) const;
  std::optional<CapValue> ReadContainer(const TW_CAPABILITY& capability) const;

  const Settings& settings_;
  TW_ENTRYPOINT manager_;
  std::map<TW_UINT16, CapValue> values_;
  TW_UINT16 unit_ = TWUN_INCHES;
  double x_dpi_ = 200;
  double y_dpi_ = 200;
  ResolutionLists resolutions_;
};

// "<CONTAINER> <ITEM TYPE> <values>" of a value, as the trace shows it.
std::string ValueText(const CapValue& value);

}  // namespace twain_ds
