/*
 * Raises the process's open-file limit toward kOpenFilesNeeded and warns on stderr when the limit
 * reached falls short; ReportOpenFileShortage explains a failed start when a limit is below even
 * kOwnOpenFiles.
 */
#include "service/open_file_budget.h"

#include <cstdio>

#include "platform/process.h"

namespace mk900service {

size_t RaiseOpenFileLimit() {
  const size_t limit = platform::raise_open_file_limit(kOpenFilesNeeded);
  // The limit reached is returned either way; only the warning differs.
  if (limit >= kOpenFilesNeeded) return limit;
  std::fprintf(stderr,
               "the open-file limit is %zu, below the %zu files the service may need for its clients' buffers: "
               "clients may be refused buffers or connections (raise the hard limit, ulimit -Hn)\n",
               limit, kOpenFilesNeeded);
  return limit;
}

void ReportOpenFileShortage(size_t limit) {
  // A limit between kOwnOpenFiles and kOpenFilesNeeded prints nothing here.
  if (limit >= kOwnOpenFiles) return;
  std::fprintf(stderr,
               "the service could not start with an open-file limit of %zu, below the %zu files its own work may "
               "need (its libraries, the device, logs, sockets and kernel objects): raise the hard limit "
               "(ulimit -Hn) to at least %zu, better %zu\n",
               limit, kOwnOpenFiles, kOwnOpenFiles, kOpenFilesNeeded);
}

}  // namespace mk900service
