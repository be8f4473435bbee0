// CONFIG: the capabilities a record and its option string set, in order,
// as the data source stand-in received them; the failure classes of the
// steps; the window and the response tables.
#include <algorithm>
#include <functional>
#include <set>

#include "launcher/tone_table.h"
#include "launcher/twain_wrap.h"
#include "platform/registry.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

// One expected capability set; the defaulted == lets whole vectors be compared with EXPECT_EQ, and
// << prints the capability in hex, then restores decimal so the value text is printed unchanged.
struct Expected {
  TW_UINT16 cap;
  std::string value;  // "<CONTAINER> <ITEM TYPE> <values>"

  friend bool operator==(const Expected&, const Expected&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << std::hex << "0x" << e.cap << std::dec << " " << e.value;
  }
};

// Wraps a value in the ONEVALUE container, so One(ICAP_XRESOLUTION, "FIX32 200") matches the trace
// value "ONEVALUE FIX32 200".
Expected One(TW_UINT16 cap, const std::string& value) { return {cap, "ONEVALUE " + value}; }

class TwainConfig : public TwainEngineTest {
 protected:
  // INITIALIZE, then CONFIG of `record` with `options`; the trace holds
  // CONFIG's requests alone.
  _QLSTATUS Configure(CTWAINwrap& engine, _QLSCANINFO& record, const char* options) {
    EXPECT_EQ(engine.Initialize(&record, stand_in().wide_path()), QLHARDWARE_STATUS_OK);
    // The trace is cleared after INITIALIZE, so everything read afterwards comes from CONFIG
    // alone.
    stand_in().clear_trace();
    // The option string travels in record.Value as a pointer cast to LONG_PTR; nullptr means no
    // options at all.
    record.Value = reinterpret_cast<LONG_PTR>(options);
    return engine.Config(&record);
  }

  // The sets CONFIG sent, of the capabilities in `caps` (all when empty).
  std::vector<Expected> Sets(const std::set<TW_UINT16>& caps = {}) {
    std::vector<Expected> sets;
    for (const CapabilitySet& set : stand_in().capability_sets()) {
      // An empty filter keeps every set; otherwise only the listed capabilities pass, in the order
      // the source received them.
      if (caps.empty() || caps.count(set.cap)) sets.push_back({set.cap, set.value});
    }
    return sets;
  }
};

TEST_F(TwainConfig, TheDefaultRecordSetsEveryStepInOrder) {
  _QLSCANINFO record = DefaultRecord();
  CTWAINwrap engine;
  EXPECT_EQ(Configure(engine, record, nullptr), QLHARDWARE_STATUS_OK);
  // The order is part of the check: ICAP_PIXELTYPE, ICAP_FILTER and CAP_FEEDERENABLED each appear
  // twice, so a reordering or a dropped repeat fails.
  const std::vector<Expected> expected = {
      One(CAP_INDICATORS, "BOOL 0"),
      One(ICAP_XFERMECH, "UINT16 2"),
      One(CAP_AUTOMATICSENSEMEDIUM, "BOOL 0"),
      One(CAP_FEEDERENABLED, "BOOL 0"),
      One(CAP_XFERCOUNT, "INT16 -1"),
      One(ICAP_PIXELTYPE, "UINT16 0"),  // the bitonal block
      One(ICAP_FILTER, "UINT16 3"),
      One(ICAP_THRESHOLD, "FIX32 127"),
      One(ICAP_PIXELTYPE, "UINT16 0"),
      One(ICAP_COMPRESSION, "UINT16 0"),
      One(ICAP_XRESOLUTION, "FIX32 200"),
      One(ICAP_YRESOLUTION, "FIX32 200"),
      One(PCAP_MIRROR, "BOOL 0"),
      {CAP_DOUBLEFEEDDETECTION, "ARRAY UINT16"},  // detection off: an empty array
      One(ICAP_AUTOMATICBORDERDETECTION, "BOOL 0"),
      One(ICAP_AUTOMATICLENGTHDETECTION, "BOOL 0"),
      One(ICAP_AUTOMATICDESKEW, "BOOL 0"),
      One(ICAP_AUTOMATICCOLORENABLED, "BOOL 0"),
      One(ICAP_AUTODISCARDBLANKPAGES, "INT32 -2"),
      One(PCAP_EDGECLEANUP, "INT32 0"),
      One(ICAP_FILTER, "UINT16 3"),
      One(ICAP_ROTATION, "FIX32 0"),
      One(ICAP_BRIGHTNESS, "FIX32 0"),
      One(ICAP_CONTRAST, "FIX32 0"),
      One(CAP_FEEDERENABLED, "BOOL 0"),
  };
  EXPECT_EQ(Sets(), expected);
  // The flatbed has no double-feed detection, and configures all the same.
  const std::vector<CapabilitySet> sets = stand_in().capability_sets();
  // Looked up in the raw sets, because Expected carries no reply.
  const auto double_feed =
      std::find_if(sets.begin(), sets.end(), [](auto& s) { return s.cap == CAP_DOUBLEFEEDDETECTION; });
  ASSERT_NE(double_feed, sets.end());
  // The source's reply to the double-feed set is checked while CONFIG still returned OK above.
  EXPECT_EQ(double_feed->reply, "1/13");
  // Exactly one MSG_RESETALL reaches the source during CONFIG.
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL).size(), 1u);
  const std::vector<TraceLine> layouts = stand_in().lines(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET);
  ASSERT_EQ(layouts.size(), 1u);
  // One layout set only; the default record's window gives the same 8.5 by 11 inches as the window
  // test below.
  EXPECT_EQ(layouts[0].detail, "0,0,8.5,11 1 1 1");
  engine.Uninitialize(&record);
}

// One row of the table test: arrange edits the record and may seed source defaults before
// INITIALIZE, options goes into record.Value, caps filters the trace and expected lists the
// surviving sets in order.
struct ConfigCase {
  const char* name;
  std::function<void(_QLSCANINFO&, const TwainSourceStandIn&)> arrange;
  const char* options;
  std::set<TW_UINT16> caps;
  std::vector<Expected> expected;
};

TEST_F(TwainConfig, RecordsAndOptionsBecomeTheseSets) {
  // Rows that need neither a record change nor a source default use this.
  const auto none = [](_QLSCANINFO&, const TwainSourceStandIn&) {};
  // Filters shared by several rows.
  const std::set<TW_UINT16> depth = {ICAP_BITDEPTHREDUCTION, ICAP_HALFTONES};
  const std::set<TW_UINT16> tone = {ICAP_BRIGHTNESS, ICAP_CONTRAST};
  const ConfigCase cases[] = {
      {"grey with automatic colour",
       [](auto& r, auto&) { r.DataType = QLSCANMODE_GREY; },
       "AutoColorDetect=1",
       {ICAP_PIXELTYPE, ICAP_NOISEFILTER, ICAP_FILTER, ICAP_THRESHOLD, ICAP_AUTOMATICCOLORENABLED},
       {One(ICAP_PIXELTYPE, "UINT16 0"), One(ICAP_NOISEFILTER, "INT32 0"), One(ICAP_FILTER, "UINT16 3"),
        One(ICAP_THRESHOLD, "FIX32 127"), One(ICAP_PIXELTYPE, "UINT16 2"), One(ICAP_AUTOMATICCOLORENABLED, "BOOL 1"),
        One(ICAP_FILTER, "UINT16 3")}},
      {"grey alone skips the bitonal block",
       [](auto& r, auto&) { r.DataType = QLSCANMODE_GREY; },
       "",
       {ICAP_PIXELTYPE, ICAP_THRESHOLD},
       {One(ICAP_PIXELTYPE, "UINT16 1")}},
      {"Bayer halftone",
       none,
       "BDR=3",
       depth,
       {One(ICAP_BITDEPTHREDUCTION, "UINT16 1"), One(ICAP_HALFTONES, "STR32 Bayer")}},
      {"halftone",
       none,
       "Despeckle=1 BDR=4",
       depth,
       {One(ICAP_BITDEPTHREDUCTION, "UINT16 1"), One(ICAP_HALFTONES, "STR32 Halftone")}},
      {"diffusion", none, "BDR=1", depth, {One(ICAP_BITDEPTHREDUCTION, "UINT16 3")}},
      {"no such BDR", none, "BDR=9", depth, {}},
      {"green dropout",
       [](auto& r, auto&) { r.ColorDropOut = 0xFF00; },
       "",
       {ICAP_FILTER},
       {One(ICAP_FILTER, "UINT16 1"), One(ICAP_FILTER, "UINT16 1")}},
      {"dropout option overrides",
       [](auto& r, auto&) { r.ColorDropOut = 0xFF00; },
       "ColorDropout=0",
       {ICAP_FILTER},
       {One(ICAP_FILTER, "UINT16 3"), One(ICAP_FILTER, "UINT16 3")}},
      {"brightness and contrast",
       [](auto& r, auto&) {
         // The same intensity 75 gives FIX32 500 here, while the dynamic-threshold row below
         // expects 600 from it.
         r.DataType = QLSCANMODE_GREY;
         r.Intensity = 75;
         r.Contrast = 25;
       },
       "",
       tone,
       {One(ICAP_BRIGHTNESS, "FIX32 500"), One(ICAP_CONTRAST, "FIX32 -500")}},
      {"dynamic threshold from the source",
       [](auto& r, auto& s) {
         // With a source default brightness of 200 and bit-depth reduction 4, intensity 75 is
         // expected as brightness 600 and contrast 0; ICAP_THRESHOLD is in the filter yet absent
         // from the expected list, so no threshold may be sent.
         r.Intensity = 75;
         s.set_default(ICAP_BITDEPTHREDUCTION, "UINT16 4");
         s.set_default(ICAP_BRIGHTNESS, "FIX32 200");
       },
       "",
       {ICAP_BITDEPTHREDUCTION, ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_THRESHOLD},
       {One(ICAP_BITDEPTHREDUCTION, "UINT16 4"), One(ICAP_BRIGHTNESS, "FIX32 600"), One(ICAP_CONTRAST, "FIX32 0")}},
      {"dynamic threshold from the options",
       none,
       "BDR=2",
       {ICAP_BITDEPTHREDUCTION, ICAP_THRESHOLD},
       {One(ICAP_BITDEPTHREDUCTION, "UINT16 4"), One(ICAP_BITDEPTHREDUCTION, "UINT16 4")}},
      {"window longer than the bed",
       [](auto& r, auto&) { r.Window.yExtent = 3600; },
       "",
       {PCAP_LONGDOCUMENT, PCAP_LONGDOCUMENTLIMIT},
       {One(PCAP_LONGDOCUMENT, "BOOL 1"), One(PCAP_LONGDOCUMENTLIMIT, "BOOL 0")}},
      {"endorser",
       [](auto& r, auto&) { r.Endorser = 5; },
       "",
       {CAP_AUTOFEED, PCAP_ENDORSER},
       {One(CAP_AUTOFEED, "BOOL 1"), One(PCAP_ENDORSER, "UINT16 5")}},
      {"mirror", [](auto& r, auto&) { r.Mirror = 1; }, "", {PCAP_MIRROR}, {One(PCAP_MIRROR, "BOOL 1")}},
      {"double feed, stop",
       [](auto& r, auto&) { r.AutoBack = 0x300; },
       "",
       {CAP_DOUBLEFEEDDETECTION, CAP_DOUBLEFEEDDETECTIONRESPONSE},
       {One(CAP_DOUBLEFEEDDETECTION, "UINT16 0"), One(CAP_DOUBLEFEEDDETECTIONRESPONSE, "UINT16 0")}},
      {"double feed, stop and wait",
       [](auto& r, auto&) {
         // The same double-feed bits as the stop case except for this value, plus scan direction
         // 1, and the expected response becomes UINT16 1 instead of 0.
         r.AutoBack = 0x100;
         r.ScanDirection = 1;
       },
       "",
       {CAP_DOUBLEFEEDDETECTION, CAP_DOUBLEFEEDDETECTIONRESPONSE},
       {One(CAP_DOUBLEFEEDDETECTION, "UINT16 0"), One(CAP_DOUBLEFEEDDETECTIONRESPONSE, "UINT16 1")}},
      {"JPEG",
       [](auto& r, auto&) { r.Compression = 1; },
       "",
       {ICAP_COMPRESSION, PCAP_JPEGTRANSFER},
       {One(ICAP_COMPRESSION, "UINT16 6"), One(PCAP_JPEGTRANSFER, "BOOL 1")}},
      {"JPEG transfer alone",
       [](auto& r, auto&) { r.Compression = 4; },
       "",
       {ICAP_COMPRESSION, PCAP_JPEGTRANSFER},
       {One(ICAP_COMPRESSION, "UINT16 0"), One(PCAP_JPEGTRANSFER, "BOOL 1")}},
      {"rotation",
       none,
       "RotateImage=2 FlipBackSide=0",
       {ICAP_ROTATION, ICAP_AUTOMATICROTATE, PCAP_FLIPBACKSIDE},
       {One(ICAP_ROTATION, "FIX32 180"), One(PCAP_FLIPBACKSIDE, "BOOL 0")}},
      {"automatic rotation",
       none,
       "RotateImage=4 FlipBackSide=1",
       {ICAP_ROTATION, ICAP_AUTOMATICROTATE, PCAP_FLIPBACKSIDE},
       {One(ICAP_AUTOMATICROTATE, "BOOL 1")}},
      {"flip the back side", none, "FlipBackSide=1", {PCAP_FLIPBACKSIDE}, {One(PCAP_FLIPBACKSIDE, "BOOL 1")}},
      {"options out of range keep their defaults",
       none,
       "AutoCrop=99999999999 EdgeCleanup=x",
       {ICAP_AUTOMATICBORDERDETECTION, PCAP_EDGECLEANUP},
       {One(ICAP_AUTOMATICBORDERDETECTION, "BOOL 0"), One(PCAP_EDGECLEANUP, "INT32 0")}},
      {"VRS grey",
       [](auto& r, auto&) {
         // The VRS gamma flag plus AutoBack 0x800 is expected to send VRS mode 2, VRS gamma on,
         // brightness 0 despite intensity 80, and overscan 1.
         r.DataType = QLSCANMODE_GREY;
         r.SupportedDataTypes |= QLSCANMODE_USE_VRS_GAMMA;
         r.Intensity = 80;
         r.AutoBack = 0x800;
       },
       "AutoColorDetect=0",
       {ICAP_PIXELTYPE, PCAP_VRSMODE, PCAP_VRSGAMMA, ICAP_BRIGHTNESS, ICAP_OVERSCAN},
       {One(ICAP_PIXELTYPE, "UINT16 1"), One(PCAP_VRSMODE, "UINT16 2"), One(PCAP_VRSGAMMA, "BOOL 1"),
        One(ICAP_BRIGHTNESS, "FIX32 0"), One(ICAP_OVERSCAN, "UINT16 1")}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TwainSourceStandIn& stand_in = this->stand_in();
    // Refusals and defaults from the previous row would otherwise carry over into this one.
    stand_in.reset();
    _QLSCANINFO record = DefaultRecord();
    // Runs before INITIALIZE, so source defaults seeded here are in place when the engine opens
    // the source.
    c.arrange(record, stand_in);
    CTWAINwrap engine;
    ASSERT_EQ(engine.Initialize(&record, stand_in.wide_path()), QLHARDWARE_STATUS_OK);
    stand_in.clear_trace();
    record.Value = reinterpret_cast<LONG_PTR>(c.options);
    EXPECT_EQ(engine.Config(&record), QLHARDWARE_STATUS_OK);
    std::vector<Expected> sets;
    for (const CapabilitySet& set : stand_in.capability_sets()) {
      // Only the row's capabilities are kept, in trace order, so repeats such as the two
      // ICAP_FILTER sets still count.
      if (c.caps.count(set.cap)) sets.push_back({set.cap, set.value});
    }
    EXPECT_EQ(sets, c.expected);
  }
}

// The window moves to the origin of the record, and the layout is its
// size in inches.
TEST_F(TwainConfig, TheWindowMovesToTheOrigin) {
  // The window's position is 50,100 and its extents 1750,2300.
  _QLSCANINFO record = DefaultRecord();
  record.Window = _QLSCANWINDOW{50, 100, 1750, 2300};
  CTWAINwrap engine;
  EXPECT_EQ(Configure(engine, record, nullptr), QLHARDWARE_STATUS_OK);
  // After CONFIG the offsets are 0 and the extents lose them: 1750 − 50 = 1700 and 2300 − 100 =
  // 2200.
  EXPECT_EQ(record.Window.xPos, 0);
  EXPECT_EQ(record.Window.yPos, 0);
  EXPECT_EQ(record.Window.xExtent, 1700);
  EXPECT_EQ(record.Window.yExtent, 2200);
  // At 200 dpi those extents are 1700 / 200 = 8.5 and 2200 / 200 = 11 inches, the figures in the
  // layout line.
  EXPECT_EQ(stand_in().lines(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET).at(0).detail, "0,0,8.5,11 1 1 1");
  engine.Uninitialize(&record);
}

// status is what CONFIG must return; completed, what the trace shows about reaching the end.
struct FailureCase {
  const char* name;
  std::function<void(const TwainSourceStandIn&)> arrange;
  _QLSTATUS status;
  // Whether CONFIG went on to its last step.
  bool completed;
};

TEST_F(TwainConfig, EachStepEndsConfigAsItsFailureClassSays) {
  const FailureCase cases[] = {
      // "end" (the bed's height, read at the length test)
      {"end, exception", [](auto& s) { s.set("Throw", "1 1 2 0x1112"); }, QLHARDWARE_STATUS_FAIL, false},
      {"end, paper jam", [](auto& s) { s.refuse(ICAP_PHYSICALHEIGHT, "get FAILURE 20"); }, QLHARDWARE_STATUS_PAPERJAM,
       false},
      {"end, even a result that maps to OK", [](auto& s) { s.refuse(ICAP_PHYSICALHEIGHT, "get CHECKSTATUS 13"); },
       QLHARDWARE_STATUS_OK, false},
      // "stop" (the pixel type)
      {"stop, exception", [](auto& s) { s.set("Throw", "1 1 6 0x101"); }, QLHARDWARE_STATUS_FAIL, false},
      {"stop, paper jam", [](auto& s) { s.refuse(ICAP_PIXELTYPE, "set FAILURE 20"); }, QLHARDWARE_STATUS_PAPERJAM,
       false},
      {"stop, refused with a status of success", [](auto& s) { s.refuse(ICAP_PIXELTYPE, "set FAILURE 0"); },
       QLHARDWARE_STATUS_FAIL, false},
      {"stop, done with a change", [](auto& s) { s.refuse(ICAP_PIXELTYPE, "set CHECKSTATUS 13"); },
       QLHARDWARE_STATUS_OK, true},
      // "B" (mirror)
      {"B, exception", [](auto& s) { s.set("Throw", "1 1 6 0x8035"); }, QLHARDWARE_STATUS_FAIL, false},
      {"B, paper jam", [](auto& s) { s.refuse(PCAP_MIRROR, "set FAILURE 20"); }, QLHARDWARE_STATUS_OK, true},
      // the last step (the same capability as step 5, which is "B")
      {"last, paper jam", [](auto& s) { s.refuse(CAP_FEEDERENABLED, "set FAILURE 20"); }, QLHARDWARE_STATUS_OK, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TwainSourceStandIn& stand_in = this->stand_in();
    stand_in.reset();
    c.arrange(stand_in);
    _QLSCANINFO record = DefaultRecord();
    CTWAINwrap engine;
    ASSERT_EQ(engine.Initialize(&record, stand_in.wide_path()), QLHARDWARE_STATUS_OK);
    stand_in.clear_trace();
    // The two statuses are compared by their numeric values.
    EXPECT_EQ(static_cast<uint32_t>(engine.Config(&record)), static_cast<uint32_t>(c.status));
    const std::vector<CapabilitySet> sets = stand_in.capability_sets();
    // CAP_FEEDERENABLED is also the fourth set in the default order, so a run that stops right
    // after that step ends on it with exactly four sets; only a longer trace counts as complete.
    const bool completed = !sets.empty() && sets.back().cap == CAP_FEEDERENABLED && sets.size() > 4;
    EXPECT_EQ(completed, c.completed);
  }
}

// A resolution of 0, which a source may accept, ends CONFIG before the
// window is divided by it.
TEST_F(TwainConfig, AResolutionOfZeroFails) {
  stand_in().set("AcceptAny", 1);
  _QLSCANINFO record = DefaultRecord();
  record.Yresolution = 0;
  CTWAINwrap engine;
  EXPECT_EQ(Configure(engine, record, nullptr), QLHARDWARE_STATUS_FAIL);
  // The zero resolution reached the source as FIX32 0.
  EXPECT_EQ(Sets({ICAP_YRESOLUTION}), (std::vector<Expected>{One(ICAP_YRESOLUTION, "FIX32 0")}));
  // No layout set means CONFIG returned before the step that uses the resolution.
  EXPECT_TRUE(stand_in().lines(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET).empty());
  engine.Uninitialize(&record);
}

// The response tables of the VRS mode: the MK900's fixed table in every
// element, tuned by the record's intensity and contrast when the switch is
// on.
TEST_F(TwainConfig, VrsResponseTables) {
  // Four runs: grey and colour, each with tuning off and on.
  for (LONG data_type : {QLSCANMODE_GREY, QLSCANMODE_COLOR}) {
    for (DWORD tuning : {0, 1}) {
      SCOPED_TRACE(std::to_string(data_type) + (tuning ? " tuned" : ""));
      platform::RegKey key;
      // The switch is rewritten on every run, so a value left by the previous run cannot leak into
      // the next.
      ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvorn\\Quicklane 4.0\\Global\\TuneGammaForVRS"),
                ERROR_SUCCESS);
      key.set_dword("Enabled", tuning);
      _QLSCANINFO record = DefaultRecord();
      record.DataType = data_type;
      record.SupportedDataTypes |= QLSCANMODE_USE_VRS_GAMMA;
      record.Intensity = 70;
      record.Contrast = 40;
      CTWAINwrapOver engine;
      ASSERT_EQ(Configure(engine, record, nullptr), QLHARDWARE_STATUS_OK);

      BYTE table[256];
      // The expected table is built the way the test expects the engine to build it: the fixed
      // table, tuned with the record's own 70 and 40 only when the switch is on.
      std::copy(std::begin(kMK900ToneTable), std::end(kMK900ToneTable), table);
      if (tuning) TuneToneTable(table, 70, 40);
      std::string elements;
      for (int i = 0; i < 256; ++i) {
        const std::string level = std::to_string(table[i]);
        // Each element repeats one level three times as "n/n/n", joined by commas without a
        // leading comma.
        elements += (i ? "," : "") + level + "/" + level + "/" + level;
      }
      // Grey sends the grey response; colour sends the RGB response.
      const TW_UINT16 dat = data_type == QLSCANMODE_GREY ? DAT_GRAYRESPONSE : DAT_RGBRESPONSE;
      const std::vector<TraceLine> responses = stand_in().lines(DG_IMAGE, dat, MSG_SET);
      // Exactly one response set must reach the source.
      ASSERT_EQ(responses.size(), 1u);
      EXPECT_EQ(responses[0].detail, elements);
      engine.Uninitialize(&record);
    }
  }
}

}  // namespace
}  // namespace twaintest
