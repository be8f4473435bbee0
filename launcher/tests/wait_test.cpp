// START's wait for the transfer: the thread's messages are pumped and the
// session's event is looked at on every turn, whichever way the source
// reports readiness.
#include "launcher/twain_wrap.h"
#include "platform/process.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

using TwainWait = TwainEngineTest;

struct WaitCase {
  const char* name;
  const char* ready;
  UINT posted;  // a message posted to the thread before START, or 0
  _QLSTATUS status;
};

TEST_F(TwainWait, StartWaitsForTheSourceAsItReports) {
  const WaitCase cases[] = {
      {"from the source's thread while the queue is empty", "thread", 0, QLHARDWARE_STATUS_OK},
      {"inside MSG_ENABLEDS", "enable", 0, QLHARDWARE_STATUS_OK},
      {"through DAT_CALLBACK", "callback", 0, QLHARDWARE_STATUS_OK},
      {"first to an unknown Id", "unknown-first", 0, QLHARDWARE_STATUS_OK},
      {"after a message of the thread", "thread", WM_USER + 1, QLHARDWARE_STATUS_OK},
      {"asking to be closed", "closereq", 0, QLHARDWARE_STATUS_USERCANCEL},
      // The loop ends at WM_QUIT, and the image information is then asked in
      // state 5, which the session refuses.
      {"WM_QUIT while the source never reports", "never", WM_QUIT, QLHARDWARE_STATUS_FAIL},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in().set("Ready", c.ready);
    stand_in().set("PageWidth", 8);
    stand_in().set("PageLength", 2);
    _QLSCANINFO record = DefaultRecord();
    CTWAINwrap engine;
    ASSERT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_OK);
    ASSERT_EQ(engine.Config(&record), QLHARDWARE_STATUS_OK);
    stand_in().clear_trace();
    if (c.posted) {
      ASSERT_TRUE(PostThreadMessage(platform::current_thread_id(), c.posted, 0, 0));
    }
    EXPECT_EQ(engine.Start(&record), c.status);

    MSG left{};
    EXPECT_FALSE(PeekMessage(&left, nullptr, 0, 0, PM_REMOVE)) << "a message stayed queued";
    const size_t offered = stand_in().lines(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT).size();
    EXPECT_EQ(offered, c.posted && c.posted != WM_QUIT ? 1u : 0u);
    const size_t informed = stand_in().lines(DG_IMAGE, DAT_IMAGEINFO, MSG_GET).size();
    EXPECT_EQ(informed, c.status == QLHARDWARE_STATUS_OK ? 1u : 0u);
    if (std::string(c.ready) == "unknown-first") {
      const std::vector<TraceLine> callbacks = stand_in().lines(DG_CONTROL, DAT_NULL, MSG_XFERREADY);
      ASSERT_EQ(callbacks.size(), 2u);
      EXPECT_EQ(callbacks[0].detail, "dest=1001 message=0x0101");
      EXPECT_EQ(callbacks[0].reply, "0");
    }
    engine.Uninitialize(&record);
  }
}

// A source that never reports readiness is given up at the idle limit,
// here a short one with idle steps that do not sleep.
TEST_F(TwainWait, ASourceThatNeverReportsIsCancelledAtTheIdleLimit) {
  stand_in().set("Ready", "never");
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  int idle_steps = 0;
  engine.SetIdleWait(TwainIdleWait{[&idle_steps](DWORD) { ++idle_steps; }, 10, 100});
  ASSERT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_OK);
  ASSERT_EQ(engine.Config(&record), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(engine.Start(&record), QLHARDWARE_STATUS_USERCANCEL);
  EXPECT_EQ(idle_steps, 11);
  // The job stays active with the source enabled until it is cancelled.
  EXPECT_EQ(engine.GetADFStatus(), QLHARDWARE_STATUS_ADF_EMPTY);
  EXPECT_EQ(engine.Cancel(), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS).size(), 1u);
  engine.Uninitialize(&record);
}

}  // namespace
}  // namespace twaintest
