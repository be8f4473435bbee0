/*
 * Maps the --source IDs to a DriverSource, a source to the scan record's method byte, and a duplex
 * output path to its rear-side path.
 */
#include "driver_sources.h"

#include <array>
#include <utility>

#include "cmddriver/scan_modes.h"

namespace scantool {
namespace {

// IDs are compared exactly and are case-sensitive.
constexpr std::array<std::pair<const char*, DriverSource>, 3> kSources = {{
    {"Flatbed", DriverSource::flatbed},
    {"ADF", DriverSource::feeder},
    {"Duplex", DriverSource::duplex},
}};

}  // namespace

std::optional<DriverSource> driver_source(const std::vector<std::string>& ids, std::string& error) {
  // An empty list, or one with more than one ID, gets the same message as an unknown ID.
  if (ids.size() == 1) {
    for (const auto& [id, source] : kSources) {
      if (ids.front() == id) return source;
    }
  }
  error = "--source through driver is one of Flatbed, ADF (the feeder) or Duplex (both sides of the sheet)";
  return std::nullopt;
}

BYTE scan_method(DriverSource source) {
  switch (source) {
    case DriverSource::feeder: return kScanMethodFeederFront;
    case DriverSource::duplex: return kScanMethodFeederDuplex;
    case DriverSource::flatbed: break;
  }
  return kScanMethodFlatbed;
}

bool is_sheet_fed(DriverSource source) { return source != DriverSource::flatbed; }

std::filesystem::path rear_side_output(const std::filesystem::path& output) {
  std::filesystem::path rear = output;
  // The result stays in the same folder: "scans/page.png" becomes "scans/page-rear.png", and
  // "page" with no extension becomes "page-rear".
  rear.replace_filename(output.stem().string() + "-rear" + output.extension().string());
  return rear;
}

}  // namespace scantool
