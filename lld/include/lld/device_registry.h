// The process's registry of opened devices (g_lst_Devices): one entry per
// device object, with an in-use mark that keeps two calls off one object.
// One lock guards the list; it is held only while the list is searched or
// changed, at close while the object is closed (the binding's lock may be
// taken inside it, never the reverse), and while a Read is cancelled.
//
// One call gets past the mark: the cancel of a running Read. A Read holds
// the binding's lock for as long as the device takes to answer, and a
// device that stopped answering would otherwise keep every cancel out; the
// cancel goes straight to the command driver's transfer cancel instead,
// which takes neither lock.
#pragma once

#include <memory>
#include <string>

#include "lld/scanner_lld.h"
#include "platform/types.h"

namespace lld {

// Registers an opened device, marked in use for the call that opened it.
CScannerLLD* RegisterDevice(std::unique_ptr<CScannerLLD> device);

// Marks the entry of `handle` in use and gives its object: 0; 32776 when it
// is in use already; 32771 when the handle is null or not registered.
// `reading`: the mark is a Read's, which CancelRunningRead may cancel.
DWORD LockScannerClass(void* handle, CScannerLLD** device, bool reading = false);
// Cancels the Read that holds the mark of `handle`'s entry: 0 with the
// Result document of success in `reply`; 32776 when the mark is another
// call's, 32771 when the handle is not registered (`reply` untouched).
DWORD CancelRunningRead(void* handle, std::u16string& reply);
// Clears the in-use mark of the object's entry; 32771 when it has none.
DWORD UnlockScannerClass(CScannerLLD* device);

// Closes, destroys and unregisters the device of `handle` (which the caller
// marked in use): 0, or 32771 when no entry matches. `now_empty` tells
// whether the registry is empty afterwards.
DWORD UnregisterDevice(void* handle, bool& now_empty);
bool RegistryEmpty();

// At unload: every registered device is closed and destroyed. At process
// exit (`process_exit`) only the semaphore counts this process holds are
// given back; the objects stay registered and nothing else is called.
void CloseAllDevices(bool process_exit);

// The Result document of `code` for a call on `device` (or none).
std::u16string GetLastError(CScannerLLD* device, DWORD code);

}  // namespace lld
