/*
 * Routes a failed first Read's reply to the lamp wait or the busy turn, which decide whether to
 * retry.
 */
#include "page_start_wait.h"

namespace scantool {

PageStartWait::PageStartWait(const std::atomic<bool>& cancel, std::FILE* progress)
    : lamp_(cancel, progress), turn_(BusyWait{&cancel, progress}) {}

bool PageStartWait::again(const std::u16string& document) {
  if (lamp_warming(document)) return lamp_.again();
  return scanner_in_use(document) && turn_.again();
}

}  // namespace scantool
