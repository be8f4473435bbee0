#include "service/open_file_budget.h"

#include <cstdio>

#include "platform/process.h"

namespace mk900service {

void RaiseOpenFileLimit() {
  const size_t limit = platform::raise_open_file_limit(kOpenFilesNeeded);
  if (limit >= kOpenFilesNeeded) return;
  std::fprintf(stderr,
               "the open-file limit is %zu, below the %zu files the service may need for its clients' buffers: "
               "clients may be refused buffers or connections (raise the hard limit, ulimit -Hn)\n",
               limit, kOpenFilesNeeded);
}

}  // namespace mk900service
