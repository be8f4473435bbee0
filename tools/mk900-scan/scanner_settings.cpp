/*
 * Checks a scan's options against the scanner's XML settings. offer_problem() compares them with
 * the supported settings, settled_problem() compares them with the current settings the scanner
 * reports, and flatbed_resolutions() lists the flatbed's resolutions for a mode. Items and streams
 * are located through source_item() and first_stream(), which scan_sources.cpp also uses, so the
 * check and the edit pick the same stream. Limits in the XML are thousandths of an inch and are
 * converted to the 1/300 inch of Area before any comparison.
 */
#include "scanner_settings.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/xml_store.h"
#include "platform/wide_string.h"
#include "result_text.h"

namespace scantool {
namespace {

constexpr uint32_t kThousandthsPerInch = 1000;
constexpr char kFlatbed[] = "Flatbed";

// Thousandths of an inch in the record's 1/300 inch.
double units_of(uint32_t thousandths) { return thousandths * kUnitsPerInch / kThousandthsPerInch; }

// "the scanner" for the flatbed, "the scanner's source ADF" for another
// source.
std::string scanner_part(const std::string& id) {
  return id == kFlatbed ? "the scanner" : "the scanner's source " + id;
}

// "100, 150 or 200".
std::string alternatives(const std::vector<uint32_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    // Puts " or " before the last value and ", " before the others after the first. For example,
    // {100, 200} gives "100 or 200", and a single value gives just "100".
    if (i > 0) text += i + 1 == values.size() ? " or " : ", ";
    text += std::to_string(values[i]);
  }
  return text;
}

// The resolutions `item` offers for streams of the request's kind; empty
// when it names none.
std::vector<uint32_t> offered_resolutions(MSXML6StoreSTL& store, const std::u16string& item,
                                          const SettingsRequest& request) {
  // Only the first stream of the request's type counts, the one ChoosePage() configures.
  const std::u16string values =
      first_stream(item, u"[@Type=\"" + request.stream_type + u"\"]") + u"/Resolutions/Enum/Value";
  std::vector<uint32_t> offered;
  for (bool found = store.Seek(values.c_str()); found; found = store.SeekNextMatch()) {
    std::u16string text;
    // Text that is not a number gives 0 from strtoul.
    if (store.GetText(text))
      offered.push_back(static_cast<uint32_t>(std::strtoul(platform::to_utf8(text).c_str(), nullptr, 10)));
  }
  return offered;
}

// Where the page lies in a message: "210.0 x 297.0 mm at 10.0 x 5.0 mm
// from the corner".
std::string placed_size(const uint32_t (&frame)[4], bool millimetres) {
  // `frame` is ordered left, top, width, length: elements 2 and 3 give the size, and elements 0
  // and 1 the offset from the corner.
  return format_size(units_of(frame[2]), units_of(frame[3]), millimetres) + " at " +
         format_size(units_of(frame[0]), units_of(frame[1]), millimetres) + " from the corner";
}

}  // namespace

std::u16string source_item(const std::u16string& id) {
  // The path requires both Name and ID; for example, ID ADF gives
  // //DocumentSources/List/Item[@Name="DocumentSource"][@ID="ADF"].
  return u"//DocumentSources/List/Item[@Name=\"DocumentSource\"][@ID=\"" + id + u"\"]";
}

std::u16string first_stream(const std::u16string& item, const std::u16string& condition) {
  // The parentheses make [1] select the first match in document order over the whole result, so at
  // most one stream is selected.
  return u"(" + item + u"//Streams/List/Item[@Name=\"Stream\"]" + condition + u")[1]";
}

std::optional<std::string> offer_problem(const ScanOptions& options, const std::u16string& supported) {
  MSXML6StoreSTL store;
  // The load result is not checked here; text that did not parse is reported by the other
  // overload's SeekRoot check.
  store.LoadFromString(supported.c_str());
  return offer_problem(options, store);
}

std::optional<std::string> offer_problem(const ScanOptions& options, MSXML6StoreSTL& store) {
  // A store holds a document element exactly when its text parsed.
  if (!store.SeekRoot()) return "the scanner's supported settings do not parse";
  const SettingsRequest request = settings_request(options);
  const Area& area = options.area;
  for (const std::string& id : options.sources) {
    const std::u16string item = source_item(platform::to_utf16(id));
    // A chosen source that the supported settings do not describe is skipped here;
    // source_settings_document() reports unknown IDs.
    if (!store.Seek(item.c_str())) continue;
    const std::vector<uint32_t> offered = offered_resolutions(store, item, request);
    // A source that lists no resolutions for the stream type accepts any resolution; otherwise the
    // requested one must be listed.
    if (!offered.empty() && std::ranges::find(offered, request.resolution) == offered.end()) {
      return scanner_part(id) + " scans at " + alternatives(offered) + " dpi, not at " +
             std::to_string(request.resolution) + " dpi";
    }
    const int width = store.GetValueInt((item + u"/Limits/Width").c_str(), -1);
    // LongLength is used when present, with Length as the fallback. A missing or non-positive
    // limit skips the bed check; for example, a Width of 8500 thousandths becomes 2550 units.
    int length = store.GetValueInt((item + u"/Limits/LongLength").c_str(), -1);
    if (length < 0) length = store.GetValueInt((item + u"/Limits/Length").c_str(), -1);
    if (width > 0 && length > 0) {
      const std::string bed = id == kFlatbed ? "the flatbed" : "the pages of " + id;
      if (auto outside = outside_error(options, units_of(width), units_of(length), bed)) return outside;
    }
    // Missing minimums read as 0, and negative ones are clamped to 0 for the comparison, so they
    // never fail it.
    const int min_width = store.GetValueInt((item + u"/Limits/MinWidth").c_str(), 0);
    const int min_length = store.GetValueInt((item + u"/Limits/MinLength").c_str(), 0);
    // Width and length are checked independently: the area fails when either minimum reaches past
    // its extent.
    if (reaches_past(units_of(std::max(min_width, 0)), area.width) ||
        reaches_past(units_of(std::max(min_length, 0)), area.length)) {
      return "the area (" + format_size(area.width, area.length, options.millimetres) +
             ") is smaller than the smallest " + scanner_part(id) + " scans (" +
             format_size(units_of(min_width), units_of(min_length), options.millimetres) + ")";
    }
  }
  return std::nullopt;
}

std::vector<uint32_t> flatbed_resolutions(const std::u16string& supported, ScanMode mode) {
  MSXML6StoreSTL store;
  // Text that does not parse gives an empty list, the same as a flatbed that offers no resolutions
  // for the mode.
  if (!store.LoadFromString(supported.c_str())) return {};
  // Only the mode is set, since offered_resolutions() uses nothing from the request but its stream
  // type.
  ScanOptions options;
  options.mode = mode;
  return offered_resolutions(store, source_item(platform::to_utf16(kFlatbed)), settings_request(options));
}

std::optional<std::string> settled_problem(const ScanOptions& options, const std::u16string& current) {
  // Without the flatbed among the sources there is nothing to compare, because only the flatbed's
  // current stream is checked.
  if (std::ranges::find(options.sources, kFlatbed) == options.sources.end()) return std::nullopt;
  MSXML6StoreSTL store;
  if (!store.LoadFromString(current.c_str())) return "the scanner's current settings do not parse";
  const SettingsRequest r = settings_request(options);
  // Takes the stream the scanner marked IsSet, the first in document order when several are
  // marked.
  const std::u16string stream = first_stream(source_item(platform::to_utf16(kFlatbed)), u"[@IsSet=\"true\"]");
  std::u16string type;
  if (!store.Seek(stream.c_str()) || !store.GetAttribute(u"Type", type))
    return "the scanner took no stream for the page";
  if (type != r.stream_type) {
    return "the scanner settled on its " + platform::to_utf8(type) + " stream instead of its " +
           platform::to_utf8(r.stream_type) + " stream";
  }
  const auto value = [&](const char16_t* path) {
    // A missing value reads as -1 and becomes the largest uint32_t here, so it mismatches the
    // request. The resolution message casts back to int so that it prints -1.
    return static_cast<uint32_t>(store.GetValueInt((stream + path).c_str(), -1));
  };
  const uint32_t resolution = value(u"/Resolutions/Enum/Value[@IsCurrent=\"true\"]");
  if (resolution != r.resolution) {
    return "the scanner settled on " + std::to_string(static_cast<int>(resolution)) + " dpi instead of " +
           std::to_string(r.resolution) + " dpi";
  }
  // Both arrays use the left, top, width, length order that placed_size() expects. Any single
  // difference reports the whole placed area.
  const uint32_t frame[] = {value(u"/Frame/Left"), value(u"/Frame/Top"), value(u"/Frame/Width"),
                            value(u"/Frame/Length")};
  const uint32_t asked[] = {r.left, r.top, r.width, r.length};
  if (!std::ranges::equal(frame, asked)) {
    return "the scanner settled on an area of " + placed_size(frame, options.millimetres) + " instead of " +
           placed_size(asked, options.millimetres);
  }
  return std::nullopt;
}

}  // namespace scantool
