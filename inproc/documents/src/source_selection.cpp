#include "inproc/source_selection.h"

#include "inproc/store_functions.h"

namespace inproc {

namespace {

constexpr char16_t kFlatbed[] = u"Flatbed";

// The sensor path of the partner's media sensor `sensor` of source `source`.
std::u16string SensorPath(const std::u16string& source, const std::u16string& sensor) {
  return u"/Scanner/DocumentSources/List/Item[@ID=\"" + source + u"\"]/Sensors/List/Item[@ID=\"" + sensor + u"\"]";
}

// Polls the media sensor of the selected feeder item at the store's cursor.
bool HasPaper(MSXML6StoreSTL& store, const std::u16string& source, const PaperSensor& paper) {
  PositionGuard guard(store);
  std::u16string sensor;
  if (!store.Seek(u"Sensors/List/Item[@Type=\"Media\"]") || !store.GetAttribute(u"ID", sensor)) return false;
  return paper(SensorPath(source, sensor));
}

// Auto-feed is on when the item offers "On" and not "Off": a host states it
// by sending the current value alone.
bool AutoFeedOn(MSXML6StoreSTL& store) {
  return NodeCount(store, u"AutoFeed/IsEnabled/Enum/Value[.=\"On\"]") != 0 &&
         NodeCount(store, u"AutoFeed/IsEnabled/Enum/Value[.=\"Off\"]") == 0;
}

}  // namespace

SourceSelection SelectSources(std::u16string_view settings, int partner_sources, const PaperSensor& paper) {
  SourceSelection result;
  MSXML6StoreSTL store;
  if (!LoadDocument(store, settings)) return result;
  const int selected = NodeCount(store, u"/.//DocumentSources/List/Item[@IsSet='true']");
  bool flatbed = false;
  bool feeder = false;
  bool paper_loaded = false;
  for (bool found = store.Seek(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]"); found;
       found = store.SeekNextMatch()) {
    std::u16string id;
    if (!store.GetAttribute(u"ID", id)) continue;
    if (id == kFlatbed) {
      flatbed = true;
      continue;
    }
    feeder = true;
    if (HasPaper(store, id, paper)) paper_loaded = true;
    if (AutoFeedOn(store)) result.auto_feed = true;
  }
  result.both_sources = selected == partner_sources + 1 && flatbed && feeder;
  if (feeder && !paper_loaded) {
    result.own_owns_source = true;
  } else {
    result.own_owns_source = selected <= 1 ? flatbed : flatbed && !feeder;
  }
  return result;
}

bool ReportsNoDocuments(std::u16string_view operation) {
  constexpr LONG kNoDocuments = 7;
  MSXML6StoreSTL store;
  return LoadDocument(store, operation) && store.Seek(u"/Operation/Result/ErrorCode") &&
         store.GetInt(-1) == kNoDocuments;
}

}  // namespace inproc
