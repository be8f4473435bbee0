/*
 * Keeps one process-wide module pointer in an atomic, so it can be set and read from different
 * threads; it is never owned or released here.
 */
#include "service/hal_scanner_module.h"

#include <atomic>

namespace {
std::atomic<IHALScannerModule*> g_module{nullptr};
}  // namespace

IHALScannerModule* GetHALScannerModule() { return g_module; }
void SetHALScannerModule(IHALScannerModule* module) { g_module = module; }
