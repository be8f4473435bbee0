// START, SCAN and FINISH over the stand-in's pattern pages: whole lines in
// the launcher's layouts, jobs of several images, the feeder status, the
// read path's failures and the enable's.
#include <functional>

#include "launcher/twain_result.h"
#include "launcher/twain_wrap.h"
#include "tools/mk900-twain-ds/pattern.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

// An image read through SCAN until its end or a failure.
struct Image {
  std::vector<BYTE> bytes;
  std::vector<LONG> counts;
  bool ended = false;
  _QLSTATUS status = QLHARDWARE_STATUS_OK;
};

Image ReadImage(CTWAINwrap& engine, _QLSCANINFO& record, LONG size) {
  Image image;
  std::vector<BYTE> buffer(static_cast<size_t>(size));
  for (int reads = 0; reads < 1000 && !image.ended; ++reads) {
    const LONG count = engine.Read(&record, buffer.data(), size, image.status, image.ended);
    image.counts.push_back(count);
    image.bytes.insert(image.bytes.end(), buffer.begin(), buffer.begin() + count);
    if (image.status != QLHARDWARE_STATUS_OK) break;
  }
  return image;
}

class TwainScan : public TwainEngineTest {
 protected:
  // INITIALIZE and CONFIG for pages of `width` by `length` pixels.
  void Prepare(CTWAINwrap& engine, _QLSCANINFO& record, uint32_t width = 16, uint32_t length = 8) {
    stand_in().set("PageWidth", width);
    stand_in().set("PageLength", length);
    ASSERT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_OK);
    ASSERT_EQ(engine.Config(&record), QLHARDWARE_STATUS_OK);
    stand_in().clear_trace();
  }
  size_t Lines(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) { return stand_in().lines(dg, dat, msg).size(); }
};

TEST_F(TwainScan, ImagesArriveInWholeLinesInTheLaunchersLayout) {
  struct Case {
    const char* name;
    LONG data_type;
    LONG compression;
    unsigned bits;
    LONG width_bytes;
  } cases[] = {
      {"line art", QLSCANMODE_BITONAL, 0, 1, 108},
      {"grey", QLSCANMODE_GREY, 0, 8, 852},
      {"colour", QLSCANMODE_COLOR, 0, 24, 2552},
      {"colour as JPEG", QLSCANMODE_COLOR, 1, 24, 2552},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _QLSCANINFO record = DefaultRecord();
    record.DataType = c.data_type;
    record.Compression = c.compression;
    CTWAINwrap engine;
    Prepare(engine, record, 850, 7);
    ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
    EXPECT_EQ(record.WidthBytes, c.width_bytes);
    EXPECT_EQ(record.WidthPixels, 850);
    EXPECT_EQ(record.Lines, 7);
    EXPECT_EQ(record.PixelBits, static_cast<LONG>(c.bits));
    EXPECT_EQ(record.DataType, c.data_type);
    EXPECT_EQ(record.PagesScanned, 1);

    const Image image = ReadImage(engine, record, 10000);
    EXPECT_EQ(image.status, QLHARDWARE_STATUS_OK);
    EXPECT_TRUE(image.ended);
    EXPECT_EQ(image.bytes, ExpectedImage(850, 7, c.bits, c.compression == 1));
    EXPECT_EQ(record.LinesScanned, 7);
    // Each transfer asks for the whole lines that fit in the buffer.
    const std::string asked = "length=" + std::to_string(10000 / c.width_bytes * c.width_bytes);
    for (const TraceLine& line : stand_in().lines(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET)) {
      EXPECT_NE(line.detail.find(asked), std::string::npos) << line.detail;
    }
    // The image has ended: nothing more comes until the next START.
    _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
    bool end = false;
    BYTE byte;
    EXPECT_EQ(engine.Read(&record, &byte, 1, status, end), 0);
    EXPECT_TRUE(end);

    EXPECT_EQ(engine.Finish(&record), QLHARDWARE_STATUS_OK);
    EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS), 1u);
    EXPECT_EQ(engine.GetADFStatus(), QLHARDWARE_STATUS_ADF_EMPTY);
    EXPECT_EQ(Lines(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT), 0u) << "the ended job needs no question";
    engine.Uninitialize(&record);
  }
}

TEST_F(TwainScan, FinishWithAnImagePendingKeepsTheSourceEnabled) {
  stand_in().set("Pages", 2);
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  Prepare(engine, record);
  for (LONG page : {1, 2}) {
    SCOPED_TRACE(page);
    ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
    EXPECT_EQ(record.PagesScanned, page);
    // During the job: whether the source had images left at the last end
    // of a transfer.
    EXPECT_EQ(engine.GetADFStatus(), page == 1 ? QLHARDWARE_STATUS_ADF_EMPTY : QLHARDWARE_STATUS_ADF_PAGE);
    EXPECT_TRUE(ReadImage(engine, record, 4096).ended);
    EXPECT_EQ(engine.Finish(&record), QLHARDWARE_STATUS_OK);
    EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS), 1u);
    EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS), page == 1 ? 0u : 1u);
    EXPECT_EQ(engine.GetADFStatus(), page == 1 ? QLHARDWARE_STATUS_ADF_PAGE : QLHARDWARE_STATUS_ADF_EMPTY);
  }
  engine.Uninitialize(&record);
}

TEST_F(TwainScan, CancelEndsTheJob) {
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  Prepare(engine, record);
  ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(engine.Cancel(), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(Lines(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 1u);
  EXPECT_EQ(Lines(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 1u);
  EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS), 1u);
  EXPECT_EQ(engine.GetADFStatus(), QLHARDWARE_STATUS_ADF_EMPTY);
  // The next job enables the source again.
  ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS), 2u);
  engine.Uninitialize(&record);
}

// A failed read delivers nothing; FINISH after it leaves the job not
// ended, so that the feeder status is asked of the source again.
TEST_F(TwainScan, AFailedReadLeavesTheJobNotEnded) {
  const std::pair<const char*, _QLSTATUS> cases[] = {{"FAILURE 20", QLHARDWARE_STATUS_PAPERJAM},
                                                     {"CANCEL", QLHARDWARE_STATUS_USERCANCEL}};
  for (const auto& [reply, status] : cases) {
    SCOPED_TRACE(reply);
    stand_in().set("TransferFail", reply);
    stand_in().set("TransferFailRow", 4);
    _QLSCANINFO record = DefaultRecord();
    CTWAINwrap engine;
    Prepare(engine, record);
    ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
    const Image image = ReadImage(engine, record, 2 * record.WidthBytes);
    EXPECT_EQ(image.counts, (std::vector<LONG>{2 * record.WidthBytes, 2 * record.WidthBytes, 0}));
    EXPECT_EQ(image.status, status);
    EXPECT_EQ(engine.Finish(&record), QLHARDWARE_STATUS_OK);
    EXPECT_EQ(engine.GetADFStatus(), QLHARDWARE_STATUS_ADF_PAGE);
    EXPECT_EQ(Lines(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT), 1u);
    engine.Uninitialize(&record);
  }
}

// A source that reports no width, or more bytes than the buffer holds,
// gets no byte delivered.
TEST_F(TwainScan, ReadsTrustNeitherAZeroWidthNorAnOverlongTransfer) {
  for (const char* setting : {"ZeroWidth", "OverReport"}) {
    SCOPED_TRACE(setting);
    stand_in().set("ZeroWidth", 0);
    stand_in().set("OverReport", 0);
    stand_in().set(setting, 1);
    _QLSCANINFO record = DefaultRecord();
    CTWAINwrap engine;
    Prepare(engine, record);
    ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
    std::vector<BYTE> buffer(4096);
    _QLSTATUS status = QLHARDWARE_STATUS_OK;
    bool end = false;
    const size_t transfers = Lines(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET);
    EXPECT_EQ(engine.Read(&record, buffer.data(), static_cast<LONG>(buffer.size()), status, end), 0);
    EXPECT_EQ(status, QLHARDWARE_STATUS_FAIL);
    EXPECT_EQ(Lines(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET), transfers + (std::string(setting) == "ZeroWidth" ? 0 : 1));
    engine.Uninitialize(&record);
  }
}

// After a refused enable the job is not active, so the next START enables
// the source again and reads the page.
TEST_F(TwainScan, AStartAfterARefusedEnableEnablesAgain) {
  stand_in().set("Enable", "FAILURE 24");
  stand_in().set("EnableTimes", 1);
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  Prepare(engine, record);
  EXPECT_EQ(engine.Start(&record), QLHARDWARE_STATUS_LIDOPEN);
  ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS), 2u);
  EXPECT_TRUE(ReadImage(engine, record, 4096).ended);
  engine.Uninitialize(&record);
}

// An enable done with a change (CHECKSTATUS) leaves the source enabled:
// the job runs and FINISH disables it. The source reports readiness inside
// the enable, before the session learns of the change.
TEST_F(TwainScan, AnEnableDoneWithAChangeIsDisabledAtFinish) {
  stand_in().set("Enable", "CHECKSTATUS");
  stand_in().set("Ready", "enable");
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  Prepare(engine, record);
  ASSERT_EQ(engine.Start(&record), QLHARDWARE_STATUS_OK);
  EXPECT_TRUE(ReadImage(engine, record, 4096).ended);
  EXPECT_EQ(engine.Finish(&record), QLHARDWARE_STATUS_OK);
  EXPECT_EQ(Lines(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS), 1u);
  engine.Uninitialize(&record);
}

using TwainAdfStatus = TwainEngineTest;

TEST_F(TwainAdfStatus, OutsideAJobTheSourceIsAsked) {
  struct Case {
    const char* name;
    std::function<void(const TwainSourceStandIn&)> arrange;
    _QLSTATUS status;
  } cases[] = {
      {"flatbed", [](auto&) {}, QLHARDWARE_STATUS_ADF_PAGE},
      {"feeder, empty", [](auto& s) { s.set("Feeder", 1); }, QLHARDWARE_STATUS_ADF_EMPTY},
      {"feeder, loaded",
       [](auto& s) {
         s.set("Feeder", 1);
         s.set("FeederLoaded", 1);
       },
       QLHARDWARE_STATUS_ADF_PAGE},
      {"exception", [](auto& s) { s.set("Throw", "1 1 2 0x1002"); }, QLHARDWARE_STATUS_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TwainSourceStandIn& stand_in = this->stand_in();
    stand_in.reset();
    c.arrange(stand_in);
    _QLSCANINFO record = DefaultRecord();
    CTWAINwrap engine;
    // INITIALIZE switches the feeder on where the source allows it.
    ASSERT_EQ(engine.Initialize(&record, stand_in.wide_path()), QLHARDWARE_STATUS_OK);
    EXPECT_EQ(engine.GetADFStatus(), c.status);
    engine.Uninitialize(&record);
  }
}

}  // namespace
}  // namespace twaintest
