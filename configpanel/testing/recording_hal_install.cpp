/*
 * Puts the recording HAL library into the test root's system folder, registers it, and reads back
 * the record it writes. install() copies the built library under a .new name, renames it onto the
 * final name, then loads it and calls its DllRegisterServer; a failure at either step throws.
 * calls() parses the record file into RecordedCall values, control_calls() filters them by the low
 * byte of the control word, and clear_calls() deletes the file so a test starts from an empty
 * record.
 */
#include "configpanel/testing/recording_hal_install.h"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <stdexcept>
#include <system_error>

#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace recordinghal {

namespace fs = std::filesystem;

std::string class_text() { return platform::format_guid(recording_hal::CLSID_RecordingHal); }

void install() {
  const fs::path system = platform::SystemRoot::system_dir();
  const fs::path copy = system / (std::string(recording_hal::kLibraryFile) + ".new");
  std::error_code ec;
  fs::copy_file(platform::testing::build_lib_dir() / recording_hal::kLibraryFile, copy,
                fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(copy, system / recording_hal::kLibraryFile, ec);
  if (ec) throw std::runtime_error(std::string("cannot install ") + recording_hal::kLibraryFile + ": " + ec.message());
  const platform::Module library = platform::Module::load(system, recording_hal::kLibraryFile);
  const auto register_server = library.function<HRESULT()>("DllRegisterServer");
  if (!register_server || register_server() != S_OK) {
    throw std::runtime_error(std::string("cannot register ") + recording_hal::kLibraryFile);
  }
}

std::vector<RecordedCall> calls() {
  std::vector<RecordedCall> recorded;
  std::ifstream record(recording_hal::record_file());
  RecordedCall call;
  std::string code;
  std::string result;
  // Reading stops at the first line that does not parse, and a record file that does not exist
  // gives an empty list.
  while (record >> call.operation >> code >> std::quoted(call.input) >> result) {
    call.code = code == "-" ? std::nullopt : std::optional<DWORD>(std::stoul(code, nullptr, 16));
    call.result = static_cast<HRESULT>(static_cast<DWORD>(std::stoul(result, nullptr, 16)));
    recorded.push_back(call);
  }
  return recorded;
}

std::vector<RecordedCall> control_calls(DWORD code) {
  std::vector<RecordedCall> matching;
  for (RecordedCall& call : calls()) {
    // Only bits 0-7 are compared, so code 0x12 matches a recorded 0xC0000012.
    if (call.operation == "Control" && call.code && (*call.code & 0xFF) == code) matching.push_back(std::move(call));
  }
  return matching;
}

void clear_calls() {
  std::error_code ignored;
  fs::remove(recording_hal::record_file(), ignored);
}

}  // namespace recordinghal
