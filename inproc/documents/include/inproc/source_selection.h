// What the settings of a Configure select, read for the choice of the
// scanner that does the scan: the flatbed, feeder sources of the partner,
// whether a selected feeder holds paper and whether auto-feed is on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace inproc {

// Asks the partner's media sensor at `sensor_path`; true when it reports
// paper. A failing poll counts as no paper.
using PaperSensor = std::function<bool(const std::u16string& sensor_path)>;

struct SourceSelection {
  bool own_owns_source = false;  // the MK900 does the scan
  bool both_sources = false;     // the flatbed and every partner source are selected
  bool auto_feed = false;        // a selected feeder has auto-feed on ("On" without "Off")
};

// Reads the selected source items of `settings`; `partner_sources` is the
// number of source items in the partner's kept document (0 without one).
// Each selected feeder's media sensor is polled through `paper`. Settings
// that do not load select nothing.
SourceSelection SelectSources(std::u16string_view settings, int partner_sources, const PaperSensor& paper);
// The expression that counts the partner's source items for SelectSources.
inline constexpr char16_t kSourceItems[] = u"/.//DocumentSources/List/Item";

// Whether an Operation document reports that the feeder has no documents
// (its /Operation/Result/ErrorCode reads 7).
bool ReportsNoDocuments(std::u16string_view operation);

}  // namespace inproc
