/*
 * Decides which scanner's device status and button report the client sees.
 */
#include "inproc/settings_merge.h"
#include "inproc/store_functions.h"

namespace inproc {

namespace {

constexpr LONG kLockedIdle = 2;

bool ReportsPress(MSXML6StoreSTL& store, std::u16string_view report) {
  return LoadDocument(store, report) && NodeCount(store, u"/Buttons/Button") != 0;
}

}  // namespace

void MergeStatus(VARIANT& own, LONG partner) {
  // Only lVal is written. Example: own 2 and partner 3 gives 3; own 2 and partner 1 stays 2.
  if (own.lVal == kLockedIdle && (partner == 0 || partner == 3 || partner == 4)) own.lVal = partner;
}

std::optional<std::u16string> ChooseButtonReport(std::u16string_view own, std::u16string_view partner) {
  MSXML6StoreSTL store;
  if (ReportsPress(store, own) || !ReportsPress(store, partner)) return std::nullopt;
  return std::u16string(partner);
}

}  // namespace inproc
