/*
 * Captures the diagnostics lines of one application's feature by installing a recording emitter in
 * the system root's emitters folder. The constructor's steps run in order: copy the recorder,
 * write a configuration that names it and enables the feature and its ".Data" feature at level 7,
 * serve that configuration as the config class, start the sink, then load the recorder. Take then
 * reads the recorder's lines by index, and the destructor stops the sink before withdrawing the
 * config class.
 */
#include "service/testing/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/diag_config.h"
#include "common/diag_config_server.h"
#include "common/diag_sink.h"
#include "emit_recorder.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "service/qrmhal_scanner_base.h"

namespace servicetest {
namespace {

namespace fs = std::filesystem;

fs::path EmitterFolder() { return platform::SystemRoot::root() / "emitters"; }

fs::path InstallRecorder(const std::u16string& application, const std::u16string& feature) {
  const fs::path folder = EmitterFolder();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  SetDiagEmitterFolder(folder);
  fs::copy_file(platform::testing::build_lib_dir() / "libEmitRecorder.so", folder / "recorder.so");
  diag_server::Configuration config;
  config.emitter_path = platform::to_utf16((folder / "recorder.so").string());
  // The same level 7 is given to the feature and to its data feature.
  config.companies[u"Halvorn"][application] = {{feature, 7}, {feature + u".Data", 7}};
  EXPECT_TRUE(diag_server::write_configuration(diag_server::default_configuration_file(), config));
  return folder / "recorder.so";
}

}  // namespace

LogCapture::LogCapture() : LogCapture(u"MK900HAL", IQRMHALScannerBase::kFeature) {}

LogCapture::LogCapture(std::u16string application, std::u16string feature)
    : source_(platform::to_utf8(application + u"." + feature)) {
  const fs::path recorder = InstallRecorder(application, feature);
  const auto server = diag_server::ConfigServer::create(diag_server::default_configuration_file());
  // Every request for the config class gets the one server made from the file just written.
  RegisterDiagClassFactory(CLSID_ZelDiagConfig, [server]() -> std::shared_ptr<IDiagConfig> { return server; });
  StartDiagSink(u"Halvorn", application.c_str());
  recorder_ = platform::Module::load(recorder.parent_path(), recorder.filename().string());
}

LogCapture::~LogCapture() {
  StopDiagSink();
  RegisterDiagClassFactory(CLSID_ZelDiagConfig, nullptr);
}

std::vector<std::string> LogCapture::Take() {
  const size_t count = recorder_.function<decltype(EmitRecorderCount)>("EmitRecorderCount")();
  auto* line = recorder_.function<decltype(EmitRecorderLine)>("EmitRecorderLine");
  std::vector<std::string> out;
  // taken_ also advances past lines of other sources, so the next Take never reads them again.
  for (; taken_ < count; ++taken_) {
    // The first call, with no buffer, gives the length; the second fills the string, with room for
    // its terminator.
    std::u16string text(line(taken_, nullptr, 0), u'\0');
    line(taken_, text.data(), text.size() + 1);
    // "company|level|source|message"
    const std::string whole = platform::to_utf8(text);
    // For "Halvorn|3|MK900HAL.Scanner.Data|hi" with source_ "MK900HAL.Scanner", name is
    // "MK900HAL.Scanner.Data" and the line kept is "3.Data|hi".
    const size_t level = whole.find('|') + 1;
    const size_t source = whole.find('|', level) + 1;
    const size_t message = whole.find('|', source) + 1;
    const std::string name = whole.substr(source, message - source - 1);
    // A prefix test: the name must start with source_.
    if (name.rfind(source_, 0) != 0) continue;
    out.push_back(whole.substr(level, source - level - 1) + name.substr(source_.size()) + "|" + whole.substr(message));
  }
  return out;
}

size_t LogCapture::malformed_lines() const {
  return recorder_.function<decltype(EmitRecorderMalformed)>("EmitRecorderMalformed")();
}

}  // namespace servicetest
