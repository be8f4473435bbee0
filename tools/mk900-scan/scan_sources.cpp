/*
 * Builds the settings document for a scan through the in-process client. The flatbed item comes
 * from current_settings_document(), and every other source item is copied from the scanner's
 * offered settings. Chosen IDs are checked against the offered list before anything is built or
 * edited. Each chosen feeder then has its stream, resolution, frame and auto-feed edited in
 * `offered` itself before its item is appended. IsSet is "true" on each copied item whose ID was
 * chosen and "false" on the rest.
 */
#include "scan_sources.h"

#include <algorithm>
#include <vector>

#include "common/xml_store.h"
#include "platform/wide_string.h"
#include "scanner_settings.h"

namespace scantool {
namespace {

constexpr char16_t kSourceItems[] = u"//DocumentSources/List/Item[@Name=\"DocumentSource\"]";

// Collects the ID attribute of each DocumentSource item in document order. Items without an ID are
// skipped, and duplicates are kept.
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
  // Seeks afresh after each removal, so every pass takes the first non-current value still left.
  // The loop ends when none remains or a removal fails, so a failing removal cannot make it spin.
  const std::u16string others = item + u"/AutoFeed/IsEnabled/Enum/Value[not(@IsCurrent=\"true\")]";
  while (store.Seek(others.c_str()) && store.RemoveNode()) {
  }
}

// Sets the stream of the page's kind below the store's source item, with
// the page's resolution and frame, and clears the others, so that the page
// comes in the form and size the tool writes.
void ChoosePage(MSXML6StoreSTL& store, const std::u16string& item, const SettingsRequest& page) {
  // Sets IsSet "true" on every stream whose Type equals the request's and "false" on all the
  // others, so only streams of the page's kind stay set.
  const std::u16string streams = item + u"//Streams/List/Item";
  for (bool found = store.Seek(streams.c_str()); found; found = store.SeekNextMatch()) {
    std::u16string type;
    store.GetAttribute(u"Type", type);
    store.SetAttribute(u"IsSet", type == page.stream_type ? u"true" : u"false");
  }
  // Resolution and frame go only to the first stream of that type, the same stream
  // offered_resolutions() checks before the scan.
  const std::u16string chosen = first_stream(item, u"[@Type=\"" + page.stream_type + u"\"]");
  const auto number = [](uint32_t value) { return platform::to_utf16(std::to_string(value)); };
  const std::u16string resolution = number(page.resolution);
  // The value whose text equals the resolution in decimal becomes current; for example, 300
  // matches "300". Every other value loses IsCurrent, so if none matches, no value is current.
  for (bool found = store.Seek((chosen + u"/Resolutions/Enum/Value").c_str()); found; found = store.SeekNextMatch()) {
    std::u16string text;
    if (store.GetText(text) && text == resolution) {
      store.SetAttribute(u"IsCurrent", u"true");
    } else {
      store.RemoveAttribute(u"IsCurrent");
    }
  }
  // Each frame field is written as decimal text at a fixed child path of the chosen stream.
  const std::pair<const char16_t*, uint32_t> frame[] = {{u"/Frame/Top", page.top},
                                                        {u"/Frame/Left", page.left},
                                                        {u"/Frame/Width", page.width},
                                                        {u"/Frame/Length", page.length}};
  for (const auto& [path, value] : frame) store.SetValue((chosen + path).c_str(), number(value).c_str());
}

}  // namespace

std::optional<std::u16string> source_settings_document(const ScanOptions& options, MSXML6StoreSTL& offered,
                                                       std::string& error) {
  MSXML6StoreSTL settings;
  // IDs are read before any edit to `offered`, and each chosen source is checked here. An unknown
  // source therefore fails before any feeder's settings are altered.
  const std::vector<std::u16string> ids = SourceIds(offered);
  std::vector<std::u16string> chosen;
  for (const std::string& source : options.sources) {
    chosen.push_back(platform::to_utf16(source));
    // The first unknown source ends the call. The message lists every offered ID separated by
    // commas, and the list is empty when `offered` holds no source items.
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
  // The built document's flatbed is found by ID alone. It is then given the Name "DocumentSource"
  // that source_item()'s path requires, so later lookups by source_item() find it.
  if (!settings.LoadFromString(page.c_str()) || !settings.Seek(u"//DocumentSources/List/Item[@ID=\"Flatbed\"]")) {
    error = "cannot build the settings document";
    return std::nullopt;
  }
  settings.SetAttribute(u"Name", u"DocumentSource");
  settings.SetAttribute(u"Type", u"Flatbed");
  settings.SetAttribute(u"IsSet", is_chosen(u"Flatbed") ? u"true" : u"false");
  // A Flatbed entry in the offered list is skipped because the built document already holds its
  // own flatbed item.
  for (const std::u16string& id : ids) {
    if (id == u"Flatbed") continue;
    const std::u16string item = source_item(id);
    if (is_chosen(id)) {
      // These edits come before the Seek below because they move `offered`'s position; the item is
      // sought again before it is copied.
      KeepCurrentAutoFeed(offered, item);
      ChoosePage(offered, item, settings_request(options));
    }
    // A source whose item cannot be found again, or a built document without a list, is left out
    // without error. The Seek on `settings` also puts its position at the list that receives the
    // append.
    if (!offered.Seek(item.c_str()) || !settings.Seek(u"//DocumentSources/List")) continue;
    offered.SetAttribute(u"IsSet", is_chosen(id) ? u"true" : u"false");
    settings.AppendStore(&offered);
  }
  std::u16string document;
  settings.GetDocumentXML(document);
  return document;
}

}  // namespace scantool
