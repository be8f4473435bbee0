/*
 * Tests the diagnostic sink with GoogleTest. Each test builds a temporary root whose emitters
 * folder holds two copies of a recording library. It writes a configuration that names one copy as
 * the emitter and gives feature flag words for one company and product, and InstallServer
 * registers a factory that hands the sink one shared configuration server. The cases cover
 * starting with and without a server, flags and lines reaching the emitter, reloads on change,
 * injected server failures, repeated and concurrent start and stop, the file emitter, which paths
 * IsTrustedEmitterPath accepts, and logging while the sink restarts. TearDown stops the sink and
 * clears the factory.
 */
#include "common/diag_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/diag_config_server.h"
#include "common/log_client.h"
#include "emit_recorder_reader.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Registers under the first configured feature, so its feature word and data word come from the
// entries written in SetUp.
class LlfClient : public virtual CLogClientSet {
 public:
  LlfClient() : CLogClientSet(u"QRM 900 LLD") {}
};

using Recorder = EmitRecorderReader;

class DiagSinkTest : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    emitters_ = root_.path() / "emitters";
    fs::create_directories(emitters_);
    // Owner gets everything, and group and others get read and execute but no write; the emitter
    // check needs this, as adding group write later in the tests shows.
    fs::permissions(emitters_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    SetDiagEmitterFolder(emitters_);
    for (const char* name : {"recorder1.so", "recorder2.so"}) {
      fs::copy_file(platform::testing::build_lib_dir() / "libEmitRecorder.so", emitters_ / name);
    }
    // The configuration is written before any server exists, so the server made in InstallServer
    // reads it when it is created.
    config_file_ = diag_server::default_configuration_file();
    config_.emitter_path = platform::to_utf16((emitters_ / "recorder1.so").string());
    // Gives the three features the words 7, 4 and 1 for the one company and product every test
    // starts.
    config_.companies[u"Halvorn"][u"MK900"] = {
        {u"QRM 900 LLD", 7}, {u"QRM 900 LLD.Data", 4}, {u"Scanner Enumerator", 1}};
    ASSERT_TRUE(diag_server::write_configuration(config_file_, config_));
  }
  void TearDown() override {
    StopDiagSink();
    // A null factory unregisters the one installed by InstallServer.
    RegisterDiagClassFactory(CLSID_ZelDiagConfig, nullptr);
  }

  // Installs one shared server (so the test can inject failures) and counts
  // how many times a sink created it.
  void InstallServer() {
    // Returns the same instance on every call, so the test can inject failures into the server the
    // sink is using and wait on its change rounds.
    server_ = diag_server::ConfigServer::create(config_file_);
    RegisterDiagClassFactory(CLSID_ZelDiagConfig, [this]() -> std::shared_ptr<IDiagConfig> {
      ++creations_;
      return server_;
    });
  }

  // Rewrites the configuration and waits until the change event was handled.
  void Change() {
    // The round count is read before the write, so an earlier round cannot satisfy the wait.
    const uint64_t seen = server_->change_rounds();
    ASSERT_TRUE(diag_server::write_configuration(config_file_, config_));
    ASSERT_TRUE(server_->wait_for_change_round(seen, 10s));
  }

  fs::path emitters_;
  fs::path config_file_;
  diag_server::Configuration config_;
  std::shared_ptr<diag_server::ConfigServer> server_;
  std::atomic<int> creations_{0};
};

// With no factory registered, starting publishes no log object, clients get none and a feature
// word of 0, and stopping twice is harmless.
TEST_F(DiagSinkTest, WithoutServerNothingIsPublished) {
  StartDiagSink(u"Halvorn", u"MK900");
  EXPECT_EQ(GetModuleLogHolder()->Get(), nullptr);
  LlfClient client;
  EXPECT_EQ(client.GetLogObject(), nullptr);
  EXPECT_EQ(client._getFeatureFlag(), 0u);
  StopDiagSink();
  StopDiagSink();  // no sink: nothing happens
}

// The sink copies words from the configuration into registered flags; the client sees 7 and 4, and
// both lines reach the recorder in order with the company, product and feature, and the formatted
// text.
TEST_F(DiagSinkTest, FlagsCopiedAndLinesReachEmitter) {
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  ASSERT_NE(GetModuleLogHolder()->Get(), nullptr);
  EXPECT_EQ(RegisterFeatureFlag(u"Scanner Enumerator")->load(), 1u);

  LlfClient client;
  ASSERT_EQ(client._getFeatureFlag(), 7u);
  EXPECT_EQ(client._getDataFlag(), 4u);
  client._LogFmtWarn(u"lamp %s", u"warming");
  client._LogDataFmtInfo(u"%d bytes", 12);
  Recorder recorder(emitters_ / "recorder1.so");
  EXPECT_EQ(recorder.lines(), (std::vector<std::u16string>{u"Halvorn|2|MK900.QRM 900 LLD|lamp warming",
                                                           u"Halvorn|4|MK900.QRM 900 LLD.Data|12 bytes"}));
  EXPECT_EQ(recorder.malformed(), 0u);

  // A feature the server does not know gets word 0.
  EXPECT_EQ(RegisterFeatureFlag(u"Unknown")->load(), 0u);
  // Storing into the module's registered flag does not change the word the leased log object
  // reports for the same name.
  RegisterFeatureFlag(u"Unknown")->store(5);
  CLogLease lease = GetModuleLogHolder()->Lease();
  EXPECT_EQ(lease->LookupFeatureFlag(u"Unknown")->load(), 0u);
}

// A change switches the emitter from the first recorder to the second and reloads the flags;
// features dropped from the configuration keep their old words.
TEST_F(DiagSinkTest, ChangeEventReloadsEmitterAndFlags) {
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  LlfClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogFmtError(u"before");
  // Holding the first emitter keeps its recording after the sink lets go of it.
  const Recorder first(emitters_ / "recorder1.so");

  // Names the second recorder and a new feature list; Change returns only after the sink has
  // handled the change.
  config_.emitter_path = platform::to_utf16((emitters_ / "recorder2.so").string());
  config_.companies[u"Halvorn"][u"MK900"] = {{u"QRM 900 LLD", 1}, {u"Corvex OEM LLD", 6}};
  Change();
  client._LogFmtError(u"after");

  EXPECT_EQ(first.lines(), (std::vector<std::u16string>{u"Halvorn|1|MK900.QRM 900 LLD|before"}));
  EXPECT_EQ(Recorder(emitters_ / "recorder2.so").lines(),
            (std::vector<std::u16string>{u"Halvorn|1|MK900.QRM 900 LLD|after"}));
  EXPECT_EQ(client._getFeatureFlag(), 1u);
  EXPECT_EQ(RegisterFeatureFlag(u"Corvex OEM LLD")->load(), 6u);
  // No longer listed: keeps its old word.
  EXPECT_EQ(RegisterFeatureFlag(u"QRM 900 LLD.Data")->load(), 4u);
  EXPECT_EQ(RegisterFeatureFlag(u"Scanner Enumerator")->load(), 1u);
}

TEST_F(DiagSinkTest, ServerFailuresDegrade) {
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  server_->inject_failure(diag_server::Method::get_feature_flag, E_FAIL);
  // While get_feature_flag fails, a lookup through the log object yields 0.
  CLogLease lease = GetModuleLogHolder()->Lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->LookupFeatureFlag(u"QRM 900 LLD")->load(), 0u);
  // Assigning an empty lease releases the held log object before the configuration changes.
  lease = CLogLease();

  // A refresh that fails part-way keeps the words already stored.
  server_->inject_failure(diag_server::Method::get_feature_flag, S_OK);
  server_->inject_failure(diag_server::Method::get_feature_name, E_FAIL);
  config_.companies[u"Halvorn"][u"MK900"] = {{u"QRM 900 LLD", 2}};
  Change();
  EXPECT_EQ(RegisterFeatureFlag(u"QRM 900 LLD")->load(), 0u);
  server_->inject_failure(diag_server::Method::get_feature_name, S_OK);
  Change();
  // The stored word becomes 2 only on a round in which get_feature_name works again.
  EXPECT_EQ(RegisterFeatureFlag(u"QRM 900 LLD")->load(), 2u);
}

// A second start while a sink runs reuses it, so the factory runs once and the same object stays;
// a start after stop calls the factory again.
TEST_F(DiagSinkTest, StartTwiceOneSinkAndRestartMakesNewOne) {
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  CLogInterface* first = GetModuleLogHolder()->Get();
  StartDiagSink(u"Halvorn", u"MK900");
  EXPECT_EQ(creations_.load(), 1);
  EXPECT_EQ(GetModuleLogHolder()->Get(), first);
  StopDiagSink();
  EXPECT_EQ(GetModuleLogHolder()->Get(), nullptr);
  StartDiagSink(u"Halvorn", u"MK900");
  EXPECT_EQ(creations_.load(), 2);
  EXPECT_NE(GetModuleLogHolder()->Get(), nullptr);
}

// Opens on several threads at once start one sink.
TEST_F(DiagSinkTest, ConcurrentStartsMakeOneSink) {
  InstallServer();
  std::vector<std::thread> openers;
  // Four starting threads make the factory run once, and the four concurrent stops below leave no
  // log object.
  for (int i = 0; i < 4; ++i) openers.emplace_back([] { StartDiagSink(u"Halvorn", u"MK900"); });
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(creations_.load(), 1);
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) closers.emplace_back([] { StopDiagSink(); });
  for (auto& closer : closers) closer.join();
  EXPECT_EQ(GetModuleLogHolder()->Get(), nullptr);
}

// Swaps the recorder for the file emitter and rewrites the configuration before InstallServer, so
// the server reads the new emitter path. Each line in Diagnostics.log ends with the company,
// product and feature, and the text, separated by tabs.
TEST_F(DiagSinkTest, FileEmitterAppendsLines) {
  fs::copy_file(platform::testing::build_lib_dir() / "libEmit.so", emitters_ / "libEmit.so");
  config_.emitter_path = platform::to_utf16((emitters_ / "libEmit.so").string());
  ASSERT_TRUE(diag_server::write_configuration(config_file_, config_));
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  LlfClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogFmtInfo(u"first");
  client._LogFmtError(u"second");
  std::ifstream log(platform::SystemRoot::common_app_data_dir() / "Halvorn" / "Diagnostics" / "Diagnostics.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\t4\t"), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("\tHalvorn\tMK900.QRM 900 LLD\tfirst"));
  EXPECT_TRUE(lines[1].ends_with("\tHalvorn\tMK900.QRM 900 LLD\tsecond"));
}

// The server names a library the sink must not run: outside the emitter
// folder, through a link, not normalised, or in a folder others can write.
TEST_F(DiagSinkTest, EmitterOnlyFromAdminOnlyFolder) {
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(emitters_ / "recorder1.so", elsewhere / "recorder1.so");
  fs::create_symlink(elsewhere / "recorder1.so", emitters_ / "linked.so");
  // Besides the cases above, a bare relative name and a file that does not exist are also refused.
  const std::vector<fs::path> refused = {elsewhere / "recorder1.so", emitters_ / "linked.so",
                                         emitters_ / ".." / "emitters" / "recorder1.so", fs::path("recorder1.so"),
                                         emitters_ / "missing.so"};
  for (const auto& path : refused) EXPECT_FALSE(IsTrustedEmitterPath(path)) << path;
  EXPECT_TRUE(IsTrustedEmitterPath(emitters_ / "recorder1.so"));
  // Group write on the folder alone is enough to refuse the same file; it is removed again, so the
  // rest of the test uses the accepted folder.
  fs::permissions(emitters_, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(IsTrustedEmitterPath(emitters_ / "recorder1.so"));
  fs::permissions(emitters_, fs::perms::group_write, fs::perm_options::remove);

  // With the emitter outside the folder, the sink still publishes a log object, but the line
  // reaches no emitter and the outside copy records nothing.
  config_.emitter_path = platform::to_utf16((elsewhere / "recorder1.so").string());
  ASSERT_TRUE(diag_server::write_configuration(config_file_, config_));
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  LlfClient client;
  ASSERT_NE(client.GetLogObject(), nullptr);
  client._LogFmtError(u"dropped");
  EXPECT_TRUE(Recorder(elsewhere / "recorder1.so").lines().empty());
}

// Several threads log (binding, flag lookups, lines) while the sink stops and
// starts again and the configuration changes underneath.
TEST_F(DiagSinkTest, LoggingWhileSinkStopsAndRestarts) {
  InstallServer();
  StartDiagSink(u"Halvorn", u"MK900");
  std::atomic<bool> done{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      while (!done) {
        LlfClient client;
        for (int i = 0; i < 20; ++i) {
          // Each line checks the feature word and the log object again, because both change while
          // the sink restarts.
          if ((client._getFeatureFlag() & LogEntryError) && client.GetLogObject()) client._LogFmtError(u"line %d", i);
          client._LogDataFile(u"Dump", u"", LogEntryInfo);
        }
      }
    });
  }
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      // The first feature's word alternates between 7 and 1 on each round.
      config_.companies[u"Halvorn"][u"MK900"][0].flags = (i % 2) ? 7 : 1;
      // Alternate emitters, so a refresh unloads one while lines go to it.
      config_.emitter_path = platform::to_utf16((emitters_ / ((i % 2) ? "recorder2.so" : "recorder1.so")).string());
      // Writes without waiting for a change round, so reloads overlap the restarts.
      diag_server::write_configuration(config_file_, config_);
      std::this_thread::yield();
    }
  });
  // Runs twenty stop and start cycles on this thread while the loggers and the changer keep going.
  for (int round = 0; round < 20; ++round) {
    StopDiagSink();
    StartDiagSink(u"Halvorn", u"MK900");
  }
  done = true;
  for (auto& logger : loggers) logger.join();
  changer.join();
  StopDiagSink();
  EXPECT_EQ(GetModuleLogHolder()->Get(), nullptr);
  // The first recorder logged no malformed lines, although it was unloaded while lines were going
  // to it.
  EXPECT_EQ(Recorder(emitters_ / "recorder1.so").malformed(), 0u);
}

}  // namespace
