// Process attach and detach of the command driver library, and the scanner
// object pointer the C API holds.
#pragma once

class CScanner;

namespace cmddriver {

// The C API's scanner object; null until an export obtains it from the factory.
extern CScanner* g_pScanner;

// What the library does when a process loads and unloads it.
void process_attach();
void process_detach();

}  // namespace cmddriver
