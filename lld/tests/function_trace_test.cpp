// The function traces of the device object's and the settings model's
// operations, as the diagnostics sink delivers them to the recording
// emitter: entry and exit lines with the result, the argument lines and the
// output parameters on the data feature.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/diag_config_server.h"
#include "common/diag_sink.h"
#include "emit_recorder_reader.h"
#include "lld/control_codes.h"
#include "lld_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lld;

// The prefix of every device-object trace line; the data feature and the settings model use the
// two sibling prefixes, and the tests append the operation text to match whole recorded lines.
constexpr char16_t kDevice[] = u"Halvorn|4|MK900.QRM 900 LLD|";
constexpr char16_t kDeviceData[] = u"Halvorn|4|MK900.QRM 900 LLD.Data|";
constexpr char16_t kModel[] = u"Halvorn|4|MK900.CScannerSettings_CX_OEM LLD settings|";

// Each test gets its own emitters folder with a copy of the recording emitter, plus a
// configuration that lists all three trace sources, so every traced operation reaches the
// recorder.
class FunctionTraceTest : public lldtest::LldDiagTest {
 protected:
  void SetUp() override {
    LldDiagTest::SetUp();
    const fs::path emitters = root_.path() / "emitters";
    fs::create_directories(emitters);
    // Gives group and others read and traverse rights on the folder the emitter is loaded from,
    // not just the owner.
    fs::permissions(emitters, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    SetDiagEmitterFolder(emitters);
    recorder_file_ = emitters / "recorder.so";
    // The recorder is copied under a fixed name, and emitter_path names that same file, so
    // LinesFrom reads back what the sink wrote.
    fs::copy_file(platform::testing::build_lib_dir() / "libEmitRecorder.so", recorder_file_);
    diag_server::Configuration config;
    config.emitter_path = platform::to_utf16(recorder_file_.string());
    config.companies[u"Halvorn"][u"MK900"] = {
        {u"QRM 900 LLD", 4}, {u"QRM 900 LLD.Data", 4}, {u"CScannerSettings_CX_OEM LLD settings", 4}};
    UseDiagConfiguration(config);
  }

  // The recorded lines from the first that starts with `first` on.
  std::vector<std::u16string> LinesFrom(const std::u16string& first) const {
    const std::vector<std::u16string> lines = EmitRecorderReader(recorder_file_).lines();
    // Lines written before the match, such as those from Open, are dropped; when nothing matches,
    // `at` is the end and the result is empty, so a comparison fails instead of indexing past the
    // end.
    const auto at =
        std::find_if(lines.begin(), lines.end(), [&](const std::u16string& line) { return line.starts_with(first); });
    return {at, lines.end()};
  }

  fs::path recorder_file_;
};

TEST_F(FunctionTraceTest, OperationsLogTheirEntryAndTheirResult) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  BSTR supported = nullptr;
  // The Result document of success asks for the text of code 0.
  ASSERT_TRUE(Call(handle, QRMHAL_CC_GET_SUPPORTED, nullptr, &supported).ok);
  SysFreeString(supported);
  // Refused while the scanner is not locked; with only the trace bit on,
  // the refusal writes no error line.
  DWORD lamp = 1;
  // The refused control shows up only as the ExecControl entry and exit pair at the end of the
  // expected list, with no error line between them.
  EXPECT_FALSE(Call(handle, QRMHAL_CC_CONTROL, platform::Bstr(u"//Item[@ID=\"Lamp20\"]").get(), nullptr,
                    reinterpret_cast<BYTE*>(&lamp), sizeof(lamp))
                   .ok);

  const std::u16string device(kDevice), data(kDeviceData), model(kModel);
  // The model's calls are nested between the device's Entered and Exited lines; GetLastErrorString
  // follows because Call always asks for a Result document.
  EXPECT_EQ(LinesFrom(device + u"GetScannerSupportedString Entered."),
            (std::vector<std::u16string>{
                device + u"GetScannerSupportedString Entered.",
                model + u"GetSupported Entered.",
                model + u"GetSupported Exited.",
                device + u"GetScannerSupportedString Exited: (0x       0)",
                device + u"GetLastErrorString Entered.",
                data + u"GetLastErrorString: ErrorCode = 0x0",
                device + u"GetLastErrorString Exited.",
                device + u"ExecControl Entered.",
                device + u"ExecControl Exited: (0x    8007)",
            }));
}

TEST_F(FunctionTraceTest, ReadShowsItsArgumentsAndWhatItDelivered) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(Lock(handle, 0).ok);
  std::vector<BYTE> buffer(1 << 20);
  size_t size = buffer.size();
  BSTR meta = nullptr;
  DWORD boundary = 0;
  ASSERT_TRUE(Read(handle, buffer.data(), &size, &meta, &boundary));
  const std::u16string delivered(meta, SysStringLen(meta));
  SysFreeString(meta);

  // lines[0] is Read's entry and lines[1] its argument line; the buffer pointer differs from run
  // to run, so only its prefix is compared.
  const std::vector<std::u16string> lines = LinesFrom(std::u16string(kDevice) + u"Read Entered.");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with(std::u16string(kDeviceData) + u"Read: pbyBufferOut = 0x"))
      << platform::to_utf8(lines[1]);
  // The output line is rebuilt from what Read actually returned: the size, the metadata wrapped in
  // CRLF pairs, and the boundary.
  const std::u16string outputs = std::u16string(kDeviceData) + u"Read: *pbyBufferOut = 90, *pstActualSizeOut = " +
                                 platform::to_utf16(std::to_string(size)) + u", *pstrMetaOut = \r\n" + delivered +
                                 u"\r\n, *pdwBoundary = " + platform::to_utf16(std::to_string(boundary));
  EXPECT_NE(std::find(lines.begin(), lines.end(), outputs), lines.end());
  // Read's exit must be the very last recorded line, while PrepareScan's exit only has to appear
  // somewhere after Read entered.
  EXPECT_EQ(lines.back(), std::u16string(kDevice) + u"Read Exited: (0x       0)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::u16string(kDevice) + u"PrepareScan Exited: (0x       0)"),
            lines.end());
}

}  // namespace
