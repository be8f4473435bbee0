// What the recording pass-through HAL (libRecordingHal.so) and the tests
// that install it agree on: its class, its file, and where it records.
//
// The record of the root: one line per event, appended by every process
// of the root,
//   <operation> <code> <input> <result>
// with <operation> one of create (the object made its in-process client;
// the result is that creation's), LockScanner, UnlockScanner, Control,
// Read and release (the object went), <code> the control word as 0x%08X
// ("-" for the others), <input> the input text as written by std::quoted
// (the XML for Control, the process id for LockScanner) and <result> the
// HRESULT as 0x%08X.
#pragma once

#include <filesystem>

#include "platform/system_root.h"
#include "platform/types.h"

namespace recording_hal {

// {5C0E2B7A-41D3-4E6B-9A57-3F8C1D24B9E6}
inline constexpr CLSID CLSID_RecordingHal{0x5C0E2B7A, 0x41D3, 0x4E6B, {0x9A, 0x57, 0x3F, 0x8C, 0x1D, 0x24, 0xB9, 0xE6}};

inline constexpr char kLibraryFile[] = "libRecordingHal.so";

inline std::filesystem::path record_file() { return platform::SystemRoot::run_dir() / "recording-hal.calls"; }

}  // namespace recording_hal
