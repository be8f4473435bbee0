// Installs the recording pass-through HAL (recording_hal/) in the current
// test root and reads back what it recorded.
//
// install() copies the library into the root's system folder (in-process
// servers load only from there) under a temporary name, renames it into
// place (a process may have an earlier copy loaded, which a copy over it
// would corrupt) and registers its class through its DllRegisterServer. The
// class forwards to the MK900's in-process client, which must be installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "configpanel/testing/recording_hal/recording_hal_ids.h"
#include "platform/types.h"

namespace recordinghal {

// One recorded event (recording_hal_ids.h).
struct RecordedCall {
  std::string operation;
  std::optional<DWORD> code;  // the control word of a Control call
  std::string input;
  HRESULT result = S_OK;
};

// The class text to give a host, "{...}".
std::string class_text();
// Throws std::runtime_error naming what could not be installed.
void install();
// The events recorded so far in this root, oldest first.
std::vector<RecordedCall> calls();
// The Control calls among them with code `code` (bits 0-7).
std::vector<RecordedCall> control_calls(DWORD code);
void clear_calls();

}  // namespace recordinghal
