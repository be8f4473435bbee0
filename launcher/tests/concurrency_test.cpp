// Engines on two apartment threads share the source library and the
// session registry: each source calls back from its own thread while the
// other engine opens and closes its sessions. Run under the thread
// sanitizer, nothing may race.
#include <atomic>
#include <thread>

#include "launcher/twain_wrap.h"
#include "platform/com.h"
#include "platform/module.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

using TwainConcurrency = TwainEngineTest;

// Rounds of INITIALIZE, CONFIG, a page and UNINITIALIZE; the number of
// steps that failed.
int ScanRounds(const std::u16string& path, int rounds) {
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    _QLSCANINFO record = DefaultRecord();
    CTWAINwrapOver engine;
    failures += engine.Initialize(&record, path) != QLHARDWARE_STATUS_OK;
    failures += engine.Config(&record) != QLHARDWARE_STATUS_OK;
    failures += engine.Start(&record) != QLHARDWARE_STATUS_OK;
    BYTE buffer[256];
    _QLSTATUS status = QLHARDWARE_STATUS_OK;
    bool end = false;
    for (int reads = 0; reads < 100 && !end && status == QLHARDWARE_STATUS_OK; ++reads) {
      engine.Read(&record, buffer, sizeof buffer, status, end);
    }
    failures += !end || status != QLHARDWARE_STATUS_OK;
    failures += engine.Finish(&record) != QLHARDWARE_STATUS_OK;
    engine.Uninitialize(&record);
  }
  return failures;
}

TEST_F(TwainConcurrency, SourcesCallBackWhileOtherEnginesOpenAndClose) {
  stand_in().set("PageWidth", 32);
  stand_in().set("PageLength", 16);
  const std::u16string path = stand_in().wide_path();
  // The library stays loaded throughout: its last unload on one thread and
  // its next load on the other are ordered by the dynamic loader's own
  // lock, which the thread sanitizer does not see.
  const platform::Module library =
      platform::Module::load(stand_in().path().parent_path(), stand_in().path().filename().string());
  ASSERT_TRUE(library);
  std::atomic<int> other_failures{-1};
  std::thread other([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    other_failures = ScanRounds(path, 6);
    CoUninitialize();
  });
  const int failures = ScanRounds(path, 6);
  other.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(other_failures, 0);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS).size(), 12u);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS).size(), 12u);
}

}  // namespace
}  // namespace twaintest
