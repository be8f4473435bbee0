/*
 * Helpers behind the scanner-object fixtures. They copy a build library into the test root's
 * system folder as the driver, create the COM object through its class factory and reach the
 * scanner inside it, and make Control calls whose BSTR and VARIANT arguments are owned for the
 * call. They also write the fault driver's script and read its call record, both as files under
 * the root. The emulator fixture installs the system for the emulated device, creates the
 * device-present event and keeps the driver library loaded.
 */
#include "service_fixture.h"

#include <filesystem>
#include <fstream>

#include "install.h"
#include "mk900/device_present.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace servicetest {

// The copy is renamed to LibraryFileName(kLLDName), so whichever build library is passed becomes
// the driver that objects load; overwrite_existing lets a test replace one driver with another.
void InstallLLD(const std::string& file) {
  std::filesystem::copy_file(platform::testing::build_lib_dir() / file,
                             platform::SystemRoot::system_dir() / LibraryFileName(kLLDName),
                             std::filesystem::copy_options::overwrite_existing);
}

platform::ComPtr<IQRMHAL> CreateScannerObject() {
  platform::ComPtr<IQRMHAL> object;
  if (FAILED(ScannerObject::CreateInstance(IID_IQRMHAL, object.put_void()))) return {};
  return object;
}

// The static_cast holds only for objects from CreateScannerObject, whose IQRMHAL is a
// ScannerObject; any other IQRMHAL here is undefined behaviour.
CQRMHALScanner* ScannerOf(IQRMHAL* object) { return static_cast<ScannerObject*>(object)->Scanner(); }

ControlCall CallControl(IQRMHAL* object, LONG code, const char16_t* xml_in, VARIANT* in, VARIANT* out) {
  ControlCall call;
  // The input BSTR lives only until this function returns, while the output BSTR belongs to the
  // returned ControlCall.
  platform::Bstr text(xml_in);
  call.hr = object->Control(code, text.get(), call.xml_out.out(), in, out);
  return call;
}

ControlCall CallControl(IQRMHAL* object, LONG code, const char16_t* xml_in) {
  platform::Variant in;
  platform::Variant out;
  return CallControl(object, code, xml_in, in.get(), out.get());
}

void FaultLldTest::Script(const std::vector<std::string>& lines) {
  // std::ios::trunc replaces the earlier script instead of appending to it.
  std::ofstream out(platform::SystemRoot::root() / fault_lld::kScriptFile, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

std::vector<std::string> FaultLldTest::TakeCalls() {
  const std::filesystem::path file = platform::SystemRoot::root() / fault_lld::kCallsFile;
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  // Deleting the file after reading starts a fresh record, so each call returns only the calls
  // made since the previous one; a missing file gives an empty list.
  std::filesystem::remove(file);
  return lines;
}

void EmulatorServiceTest::SetUp() {
  ASSERT_TRUE(emulator_.started());
  mk900install::Options options;
  options.interface_path = emulator_.path();
  const mk900install::Result installed = mk900install::install(options);
  ASSERT_TRUE(installed.ok) << installed.error;
  path_ = platform::to_utf16(emulator_.path());
  present_ = platform::Event::create_protected(platform::to_utf8(mk900::device_present_event_name(path_)), true, true);
  ASSERT_TRUE(present_.valid());
  // The static pointer is set only in the first SetUp and is never deleted, so the library stays
  // loaded for the whole process; later tests check the same module.
  static auto* library =
      new platform::Module(platform::Module::load(platform::SystemRoot::system_dir(), LibraryFileName(kLLDName)));
  ASSERT_TRUE(*library);
  module_.emplace(path_);
}

}  // namespace servicetest
