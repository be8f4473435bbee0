/*
 * Splits a combined SET_CURRENT document into the two scanners' parts, each worked on in its own
 * loaded copy and returned as the root's XML. The MK900's part loses its identified feeder items
 * and takes single-source modes; the partner's part loses HardwareSettings and the flatbed, gets a
 * set feeder and takes modes by its feeder count.
 */
#include "inproc/settings_merge.h"
#include "inproc/store_functions.h"

namespace inproc {

namespace {

constexpr char16_t kSourceModes[] = u"/.//DocumentSourceModes/Enum/Value";
constexpr char16_t kSettingsModes[] = u"/.//DocumentSourceSettingsMode/Enum/Value";

// The expression of the mode value `value` under `values`.
std::u16string ModeValue(const char16_t* values, const char16_t* value) {
  // Example: kSourceModes and "SingleSource" give
  // /.//DocumentSourceModes/Enum/Value[.="SingleSource"].
  return std::u16string(values) + u"[.=\"" + value + u"\"]";
}

void RemoveMode(MSXML6StoreSTL& store, const char16_t* values, const char16_t* value) {
  if (store.Seek(ModeValue(values, value).c_str())) store.RemoveNode();
}

// Sets `attribute` of the mode value, when it exists.
void MarkMode(MSXML6StoreSTL& store, const char16_t* values, const char16_t* value, const char16_t* attribute,
              bool on) {
  if (store.Seek(ModeValue(values, value).c_str())) store.SetAttribute(attribute, on ? u"true" : u"false");
}

// Keeps only `single` of the two modes of `values`, current and default.
void SingleMode(MSXML6StoreSTL& store, const char16_t* values, const char16_t* multi, const char16_t* single) {
  // When the single value is missing, only the removal happens and nothing is marked.
  RemoveMode(store, values, multi);
  MarkMode(store, values, single, u"IsCurrent", true);
  MarkMode(store, values, single, u"IsDefault", true);
}

void SingleSourceModes(MSXML6StoreSTL& store) {
  SingleMode(store, kSourceModes, u"FixedMultiSource", u"SingleSource");
  SingleMode(store, kSettingsModes, u"ClosestMatch", u"Independant");
}

// Removes the first non-flatbed source item with an ID and marks the
// flatbed set on the way; false when a whole pass removed nothing.
bool RemoveOneFeederItem(MSXML6StoreSTL& store) {
  // The walk starts afresh on each call because a removal ends it; items without an ID are
  // skipped. Example: ADF, ADFDuplex, Flatbed takes three passes: ADF removed, ADFDuplex removed,
  // then Flatbed marked set and false returned.
  for (bool found = store.Seek(u"//Item[@Name=\"DocumentSource\"]"); found; found = store.SeekNextMatch()) {
    std::u16string id;
    if (!store.GetAttribute(u"ID", id)) continue;
    if (id != u"Flatbed") return store.RemoveNode();
    store.SetAttribute(u"IsSet", u"true");
  }
  return false;
}

}  // namespace

std::optional<std::u16string> OwnSettingsFilter(std::u16string_view settings) {
  MSXML6StoreSTL store;
  if (!LoadDocument(store, settings)) return std::nullopt;
  SingleSourceModes(store);
  while (RemoveOneFeederItem(store)) {
  }
  return RootXml(store);
}

std::optional<PartnerSettings> PartnerSettingsFilter(std::u16string_view settings, int partner_sources) {
  MSXML6StoreSTL store;
  if (!LoadDocument(store, settings)) return std::nullopt;
  // Counted before anything is removed, so flatbed_only and the mode choice reflect the settings
  // as sent.
  const int flatbed_set = NodeCount(store, u"/.//DocumentSources/List/Item[@Type='Flatbed'][@IsSet='true']");
  const int feeders_set = NodeCount(store, u"/.//DocumentSources/List/Item[@Type!='Flatbed'][@IsSet='true']");
  const int feeders = NodeCount(store, kFeederItems);

  if (store.Seek(u"//HardwareSettings")) store.RemoveNode();
  if (store.Seek(u"/.//DocumentSources/List/Item[@Type='Flatbed']")) store.RemoveNode();
  // With no feeder set, the first remaining feeder item is marked set.
  if (feeders_set == 0 && store.Seek(kFeederItems)) store.SetAttribute(u"IsSet", u"true");

  if (partner_sources == 1) {
    SingleSourceModes(store);
  } else {
    // Example: two feeder items make FixedMultiSource current and SingleSource not; one makes
    // SingleSource and Independant current. IsDefault is not touched on this path.
    const bool multi = feeders > 1;
    MarkMode(store, kSourceModes, u"SingleSource", u"IsCurrent", !multi);
    MarkMode(store, kSourceModes, u"FixedMultiSource", u"IsCurrent", multi);
    if (!multi) {
      MarkMode(store, kSettingsModes, u"Independant", u"IsCurrent", true);
      MarkMode(store, kSettingsModes, u"ClosestMatch", u"IsCurrent", false);
    }
  }
  return PartnerSettings{RootXml(store), flatbed_set != 0 && feeders_set == 0};
}

}  // namespace inproc
