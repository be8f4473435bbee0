// The document work that presents the MK900 and a partner scanner as one
// scanner: the combined settings document that the settings codes answer,
// the split of a combined SET_CURRENT document into the MK900's part and the
// partner's part, the status merge and the choice of the button report.
//
// Nothing here locks or calls a scanner: the caller holds its object lock
// while it works on a CombinedDocuments and makes the scanner calls outside
// it. Functions that return std::optional give nothing when their input
// does not load or has no root element.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/xml_store.h"
#include "platform/variant.h"

namespace inproc {

// The name attribute every image-quality item of a scanner's document gets:
// the value of the root element's Name.
inline constexpr char16_t kScannerScope[] = u"ScannerScope";

// Tags the image-quality items of the streams with ScannerScope = the root
// element's Name; a document whose root has no Name is left as it is.
void TagScannerScope(MSXML6StoreSTL& store);

// The partner's FriendlyName and HAL_MODEL, which the combined document
// carries on its root as CombinedName and CombinedModel.
struct PartnerLabel {
  std::u16string name;
  std::u16string model;
};

// The partner's and the MK900's first settings replies (tagged, kept) and
// the combined document built from them.
class CombinedDocuments {
 public:
  // Merges a reply to GET_SUPPORTED, GET_CURRENT or RESET_SETTINGS (then
  // `rebuild`): the first replies become the kept documents, the combined
  // document is built when missing or rebuilt, and then refreshed from both
  // replies. Gives the combined document's text, which replaces the MK900's
  // reply.
  std::optional<std::u16string> Merge(std::u16string_view partner_reply, std::u16string_view own_reply, bool rebuild,
                                      const PartnerLabel& partner);

  // Drops the three documents when they were made with a partner of another
  // name than `partner_name`.
  void KeepOnlyFor(std::u16string_view partner_name);

  // Takes the settings' DocumentSourceSettingsMode enumeration into the
  // combined document (before the partner receives its part of a
  // SET_CURRENT); failures are ignored.
  void TakeSourceSettingsMode(std::u16string_view settings);
  // Moves the settings' DocumentSourceModes into the combined document as
  // the root's last child (after both parts of a SET_CURRENT succeeded).
  void TakeSourceModes(std::u16string_view settings);

  // The number of nodes `xpath` selects in the partner's or the MK900's kept
  // document; nullopt when that document is missing or has no root element.
  std::optional<int> PartnerCount(const char16_t* xpath);
  std::optional<int> OwnCount(const char16_t* xpath);

 private:
  void Build(const PartnerLabel& partner);
  void Refresh(std::u16string_view reply, bool own);

  std::unique_ptr<MSXML6StoreSTL> partner_;
  std::unique_ptr<MSXML6StoreSTL> own_;
  std::unique_ptr<MSXML6StoreSTL> combined_;
  std::u16string made_for_;
};

// The MK900's part of a combined SET_CURRENT document: single-source modes
// and only the flatbed item, marked set.
std::optional<std::u16string> OwnSettingsFilter(std::u16string_view settings);

// The partner's part of a combined SET_CURRENT document: no flatbed item and
// no HardwareSettings, the first feeder item set when none is, and the
// modes the partner can take.
struct PartnerSettings {
  std::u16string document;
  bool flatbed_only = false;  // the settings select the flatbed and no feeder
};
// `partner_sources` is the number of feeder items in the partner's kept
// document (0 without one).
std::optional<PartnerSettings> PartnerSettingsFilter(std::u16string_view settings, int partner_sources);
// The expression that counts feeder items for PartnerSettingsFilter.
inline constexpr char16_t kFeederItems[] = u"/.//DocumentSources/List/Item[@Type!='Flatbed']";

// The status merge: when the MK900's status is 2 and the partner's 0, 3 or
// 4, `own` takes the partner's 32-bit value; its type stays.
void MergeStatus(VARIANT& own, LONG partner);

// The button report the caller gets: the MK900's when it reports a press,
// else the partner's when it does; nullopt means the MK900's stays.
std::optional<std::u16string> ChooseButtonReport(std::u16string_view own, std::u16string_view partner);

}  // namespace inproc
