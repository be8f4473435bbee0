// The engine's sessions: result mapping, instance numbers, and what
// INITIALIZE and UNINITIALIZE leave behind.
#include <filesystem>

#include "launcher/twain_manager.h"
#include "launcher/twain_result.h"
#include "launcher/twain_wrap.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

namespace fs = std::filesystem;

TEST(TwainEngineResults, MapResult) {
  CTWAINwrap engine;
  const std::pair<TW_UINT32, _QLSTATUS> cases[] = {
      {0, QLHARDWARE_STATUS_OK},
      {TwainResult(TWRC_CHECKSTATUS, TWCC_BADVALUE), QLHARDWARE_STATUS_OK},
      {TWRC_XFERDONE, QLHARDWARE_STATUS_OK},
      {TwainResult(TWRC_CANCEL, TWCC_PAPERJAM), QLHARDWARE_STATUS_USERCANCEL},
      {kTwainLowMemory, QLHARDWARE_STATUS_OUT_OF_MEMORY},
      {TwainResult(TWRC_FAILURE, TWCC_NODS), QLHARDWARE_STATUS_FAIL},
      {TwainResult(TWRC_FAILURE, TWCC_MAXCONNECTIONS), QLHARDWARE_STATUS_DFDRECONFIG},
      {TwainResult(TWRC_FAILURE, TWCC_PAPERJAM), QLHARDWARE_STATUS_PAPERJAM},
      {TwainResult(TWRC_FAILURE, TWCC_PAPERDOUBLEFEED), QLHARDWARE_STATUS_DOUBLE_FEED},
      {TwainResult(TWRC_FAILURE, TWCC_CHECKDEVICEONLINE), QLHARDWARE_STATUS_NOTFOUND},
      {TwainResult(TWRC_FAILURE, TWCC_INTERLOCK), QLHARDWARE_STATUS_LIDOPEN},
      {TwainResult(TWRC_FAILURE, TWCC_NOMEDIA), QLHARDWARE_STATUS_ADF_EMPTY},
      {TwainResult(TWRC_FAILURE, TWCC_PRIVATE_DOCSKEW), QLHARDWARE_STATUS_DOCSKEW},
      {TwainResult(TWRC_FAILURE, TWCC_PRIVATE_SHIPLOCK), QLHARDWARE_STATUS_SHIPLOCK},
      {kTwainBummer, QLHARDWARE_STATUS_FAIL},
      {kTwainSeqError, QLHARDWARE_STATUS_FAIL},
      {TWRC_NOTDSEVENT, QLHARDWARE_STATUS_FAIL},
  };
  for (const auto& [result, status] : cases) {
    EXPECT_EQ(static_cast<uint32_t>(engine.MapResult(result)), static_cast<uint32_t>(status)) << std::hex << result;
  }
}

using TwainEngine = TwainEngineTest;

TEST_F(TwainEngine, InstancesTakeTheSmallestFreeNumber) {
  _QLSCANINFO record = DefaultRecord();
  const std::u16string path = stand_in().wide_path();
  // The third engine drives another unit's copy of the source (both copies
  // write the one trace, each line naming its copy's folder).
  const TwainSourceStandIn other_unit = TwainSourceStandIn::install("0001");
  CTWAINwrapOver first, second, third;
  ASSERT_EQ(first.Initialize(&record, path), QLHARDWARE_STATUS_OK);
  ASSERT_EQ(second.Initialize(&record, path), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(first.Instance(), 1);
  EXPECT_EQ(second.Instance(), 2);
  EXPECT_EQ(first.Uninitialize(&record), QLHARDWARE_STATUS_OK);
  ASSERT_EQ(third.Initialize(&record, other_unit.wide_path()), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(third.Instance(), 1);

  // The first keeps its number, which is now the third's: it reaches no
  // session, and its next INITIALIZE takes a free number instead of ending
  // the third's session.
  EXPECT_EQ(first.Instance(), 1);
  EXPECT_EQ(first.GetADFStatus(), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(first.Uninitialize(&record), QLHARDWARE_STATUS_OK);
  ASSERT_EQ(first.Initialize(&record, path), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(first.Instance(), 3);

  std::vector<std::string> opens, closes;
  for (const TraceLine& line : stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS)) {
    opens.push_back(line.unit + " " + line.detail);
  }
  for (const TraceLine& line : stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS)) closes.push_back(line.unit);
  EXPECT_EQ(opens, (std::vector<std::string>{"Halvorn app=1 VI4deDEVID1", "Halvorn app=2 VI4deDEVID2",
                                             "0001 app=1 VI4deDEVID1", "Halvorn app=3 VI4deDEVID3"}));
  EXPECT_EQ(closes, std::vector<std::string>{"Halvorn"}) << "the first's own session alone";

  // The third's steps reach its own unit's source.
  stand_in().clear_trace();
  EXPECT_EQ(third.GetADFStatus(), QLHARDWARE_STATUS_ADF_PAGE);
  const std::vector<TraceLine> asked = stand_in().lines(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().unit, "0001");
  first.Uninitialize(&record);
  second.Uninitialize(&record);
  third.Uninitialize(&record);
}

// A second INITIALIZE ends the first session: both opens are closed and the
// source goes at the UNINITIALIZE.
TEST_F(TwainEngine, InitializeTwiceLeavesNoSessionBehind) {
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  ASSERT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_OK);
  ASSERT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(engine.Instance(), 1);
  EXPECT_EQ(engine.Uninitialize(&record), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS).size(), 2u);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS).size(), 2u);
  EXPECT_EQ(FindSession(1), nullptr);
  EXPECT_FALSE(StandInLoaded());
}

TEST_F(TwainEngine, FailedInitializeLeavesNothing) {
  // The source's path names a copy in the root's temporary folder: it is
  // not loaded.
  const fs::path temp = platform::SystemRoot::temp_dir() / "libmk900-twain-ds.so";
  fs::copy_file(stand_in().path(), temp);
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  EXPECT_EQ(engine.Initialize(&record, platform::to_utf16(temp.string())), QLHARDWARE_STATUS_FAIL);
  EXPECT_TRUE(stand_in().trace().empty());
  EXPECT_EQ(engine.Instance(), 0);

  stand_in().set("RefuseOpen", TWCC_BUMMER);
  EXPECT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.Instance(), 0);
  EXPECT_EQ(FindSession(1), nullptr);
  EXPECT_FALSE(StandInLoaded());

  // Without a session the steps fail without reaching anything.
  BYTE buffer[16];
  _QLSTATUS status = QLHARDWARE_STATUS_OK;
  bool end = false;
  EXPECT_EQ(engine.Config(&record), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.Start(&record), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.Read(&record, buffer, sizeof buffer, status, end), 0);
  EXPECT_EQ(status, QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.Finish(&record), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.GetADFStatus(), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.Cancel(), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(engine.Uninitialize(&record), QLHARDWARE_STATUS_OK);
}

// An exception while the feeder is switched on at INITIALIZE closes the
// source again.
TEST_F(TwainEngine, AnExceptionAtTheOpeningSetsFailsInitialize) {
  stand_in().set("Throw", "1 1 6 0x103b");  // MSG_SET of CAP_AUTOMATICSENSEMEDIUM
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  EXPECT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(engine.Instance(), 0);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS).size(), 1u);
}

}  // namespace
}  // namespace twaintest
