// The library's entry point: the process attach and detach of libMK900.so.
#include "cmddriver/driver_entry.h"
#include "platform/module.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace {

__attribute__((constructor)) void on_load() { cmddriver::process_attach(); }

__attribute__((destructor)) void on_unload() { cmddriver::process_detach(); }

}  // namespace
