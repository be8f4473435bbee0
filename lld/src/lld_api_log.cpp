/*
 * Hands out one function-local static log set, built on first call.
 */
#include "lld/lld_api_log.h"

namespace lld {

CLogClientSet& ApiLog() {
  static CLogClientSet log(u"MK900 LLD API");
  return log;
}

}  // namespace lld
