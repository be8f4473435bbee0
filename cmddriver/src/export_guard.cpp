/*
 * Records the exception currently being handled: rethrows it to read what() from a std::exception,
 * sets gErrorCode to kErrResource, and logs both with where.
 */
#include "cmddriver/export_guard.h"

#include <exception>

#include "cmddriver/debug_log.h"

namespace cmddriver {

void report_escaped_exception(const char* where) noexcept {
  const char* what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  gErrorCode = kErrResource;
  DebugPrint(0, "%s. ** exception: %s **, gErrorCode = %d", where, what, kErrResource);
}

}  // namespace cmddriver
