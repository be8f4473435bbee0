#include "scan_sources.h"

#include <algorithm>
#include <vector>

#include "common/xml_store.h"
#include "lld_scan.h"
#include "platform/wide_string.h"

namespace scantool {
namespace {

constexpr char16_t kSourceItems[] = u"//DocumentSources/List/Item[@Name=\"DocumentSource\"]";

// The expression of the source item `id` (none matches an ID with a quote).
std::u16string SourceItem(const std::u16string& id) { return std::u16string(kSourceItems) + u"[@ID=\"" + id + u"\"]"; }

std::vector<std::u16string> SourceIds(MSXML6StoreSTL& store) {
  std::vector<std::u16string> ids;
  for (bool found = store.Seek(kSourceItems); found; found = store.SeekNextMatch()) {
    std::u16string id;
    if (store.GetAttribute(u"ID", id)) ids.push_back(id);
  }
  return ids;
}

// Leaves only the current value of the auto-feed enumeration below the
// store's source item.
void KeepCurrentAutoFeed(MSXML6StoreSTL& store, const std::u16string& item) {
  const std::u16string others = item + u"/AutoFeed/IsEnabled/Enum/Value[not(@IsCurrent=\"true\")]";
  while (store.Seek(others.c_str()) && store.RemoveNode()) {
  }
}

// Sets the stream of the --mode's kind below the store's source item and
// clears the others, so that the page comes in the form the tool writes.
void ChooseStream(MSXML6StoreSTL& store, const std::u16string& item, ScanMode mode) {
  const char16_t* kind = mode == ScanMode::colour ? u"Color" : mode == ScanMode::grey ? u"Gray" : u"Mono";
  const std::u16string streams = item + u"//Streams/List/Item";
  for (bool found = store.Seek(streams.c_str()); found; found = store.SeekNextMatch()) {
    std::u16string type;
    store.GetAttribute(u"Type", type);
    store.SetAttribute(u"IsSet", type == kind ? u"true" : u"false");
  }
}

}  // namespace

std::optional<std::u16string> source_settings_document(const ScanOptions& options, const std::u16string& supported,
                                                       std::string& error) {
  MSXML6StoreSTL offered;
  MSXML6StoreSTL settings;
  offered.LoadFromString(supported.c_str());
  const std::vector<std::u16string> ids = SourceIds(offered);
  std::vector<std::u16string> chosen;
  for (const std::string& source : options.sources) {
    chosen.push_back(platform::to_utf16(source));
    if (std::ranges::find(ids, chosen.back()) == ids.end()) {
      std::string names;
      for (const std::u16string& id : ids) names += (names.empty() ? "" : ", ") + platform::to_utf8(id);
      error = "the scanner has no source '" + source + "' (its sources: " + names + ")";
      return std::nullopt;
    }
  }
  const auto is_chosen = [&](const std::u16string& id) { return std::ranges::find(chosen, id) != chosen.end(); };

  // The flatbed item with the page settings, then the other sources as the
  // scanner describes them.
  const std::u16string page = current_settings_document(options);
  if (!settings.LoadFromString(page.c_str()) || !settings.Seek(u"//DocumentSources/List/Item[@ID=\"Flatbed\"]")) {
    error = "cannot build the settings document";
    return std::nullopt;
  }
  settings.SetAttribute(u"Name", u"DocumentSource");
  settings.SetAttribute(u"Type", u"Flatbed");
  settings.SetAttribute(u"IsSet", is_chosen(u"Flatbed") ? u"true" : u"false");
  for (const std::u16string& id : ids) {
    if (id == u"Flatbed") continue;
    const std::u16string item = SourceItem(id);
    if (is_chosen(id)) {
      KeepCurrentAutoFeed(offered, item);
      ChooseStream(offered, item, options.mode);
    }
    if (!offered.Seek(item.c_str()) || !settings.Seek(u"//DocumentSources/List")) continue;
    offered.SetAttribute(u"IsSet", is_chosen(id) ? u"true" : u"false");
    settings.AppendStore(&offered);
  }
  std::u16string document;
  settings.GetDocumentXML(document);
  return document;
}

}  // namespace scantool
