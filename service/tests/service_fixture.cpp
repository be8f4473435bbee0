#include "service_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/system_root.h"

namespace servicetest {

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

CQRMHALScanner* ScannerOf(IQRMHAL* object) { return static_cast<ScannerObject*>(object)->Scanner(); }

ControlCall CallControl(IQRMHAL* object, LONG code, const char16_t* xml_in, VARIANT* in, VARIANT* out) {
  ControlCall call;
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
  std::ofstream out(platform::SystemRoot::root() / fault_lld::kScriptFile, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

std::vector<std::string> FaultLldTest::TakeCalls() {
  const std::filesystem::path file = platform::SystemRoot::root() / fault_lld::kCallsFile;
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::filesystem::remove(file);
  return lines;
}

}  // namespace servicetest
