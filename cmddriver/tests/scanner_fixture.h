// Set-up of the scanner-object tests: an MK900 model (the flatbed unit, or
// the unit with a sheet feeder) behind the still-image layer, the debug log at
// level 6 in the test's root, and the C API driven against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_clock.h"
#include "cmddriver/mk900_api.h"
#include "devsim/mk900.h"
#include "devsim/mk900_connection.h"
#include "platform/registry.h"
#include "transport_fixture.h"

namespace scanner_testing {

inline devsim::Mk900Options unit_options(devsim::Mk900Profile profile) {
  devsim::Mk900Options options;
  options.serial = std::string(mk900::kSerialUnit1);
  options.warm_up = std::chrono::milliseconds(0);
  options.profile = std::move(profile);
  return options;
}

class ScannerTest : public transport_testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    DestroyDebugLog();
    platform::RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, cmddriver::kDebugSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword("DEBUGLEVEL", 6), ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("SAVEPATH", (root_.path() / "log").string()), ERROR_SUCCESS);
    std::filesystem::create_directories(root_.path() / "log");
    EnsureDebugLog();
  }

  void TearDown() override {
    TerminateDriver();
    cmddriver::set_driver_clock({nullptr, nullptr});
    unit_.reset();
    TransportTest::TearDown();
    DestroyDebugLog();
  }

  // Plugs a unit with `profile` in and starts the driver on it; the command
  // log then starts empty.
  void start(devsim::Mk900Profile profile = devsim::Mk900Profile::mk900()) {
    unit_ = std::make_unique<Unit>(unit_options(std::move(profile)));
    ASSERT_TRUE(InitializeDriver()) << "gErrorCode " << gErrorCode;
    model().clear_log();
  }

  devsim::Mk900& model() { return unit_->model; }
  std::vector<devsim::Mk900CommandRecord> commands() { return model().command_log(); }

  std::string log_text() const {
    std::ifstream in(g_pDebugLog->log_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  struct Unit {
    explicit Unit(devsim::Mk900Options options) : model(std::move(options)), registration(model) {}
    devsim::Mk900 model;
    devsim::InProcessMk900 registration;
  };
  std::unique_ptr<Unit> unit_;
};

// How often `what` occurs in `text`.
inline size_t count_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A READ (0x28) or SEND (0x2A) as the device saw it.
inline bool is_command(const devsim::Mk900CommandRecord& r, BYTE opcode, BYTE data_type) {
  return r.opcode() == opcode && r.data_type() == data_type;
}

inline DWORD data_length(const devsim::Mk900CommandRecord& r) {
  return static_cast<DWORD>(r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8]);
}

// A page read through ReadScanEx2, and how its last read ended.
struct PageRead {
  std::vector<BYTE> image;
  BOOL last_result = TRUE;
  BYTE last_status = 0;
  DWORD error = 0;  // gErrorCode after the last read
  int reads = 0;
};

// Reads the current page in `chunk`-byte requests until it ends, a read
// fails or no more data may follow; `each` sees every read's record.
inline PageRead read_page(DWORD chunk, const std::function<void(const ReadScanEx2Param&)>& each = {}) {
  PageRead page;
  std::vector<BYTE> buffer(chunk);
  for (;;) {
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = buffer.data();
    r.dwRequest = chunk;
    page.last_result = ReadScanEx2(&r);
    page.error = gErrorCode;
    page.last_status = r.byStatus;
    ++page.reads;
    if (each) each(r);
    page.image.insert(page.image.end(), buffer.begin(), buffer.begin() + r.dwEffective);
    if (!page.last_result || (r.byStatus & 0x02) || !(r.byStatus & 0x01)) return page;
  }
}

// Runs a job call (EndScanJob, StopScan) on a thread; a call that does not
// return within 30 s fails and ends the test program, so a hang never stalls
// the run.
inline BOOL bounded(BOOL (*call)()) {
  std::packaged_task<BOOL()> task(call);
  std::future<BOOL> result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return";
    std::_Exit(1);
  }
  runner.join();
  return result.get();
}

}  // namespace scanner_testing
