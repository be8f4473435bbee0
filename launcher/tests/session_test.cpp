// The TWAIN session against the data source stand-in: state gating, the
// open ladder, the unit negotiation, feeder values, condition results, the
// manager's callback and exceptions from the source.
#include <filesystem>
#include <functional>
#include <memory>

#include "launcher/twain_manager.h"
#include "launcher/twain_result.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

namespace fs = std::filesystem;

using TwainSession = TwainTest;

// Each operation with the states it is allowed in; in any other state it
// answers kTwainSeqError, sends nothing and leaves the state.
struct Gated {
  // Label streamed into each failing expectation so a refusal can be traced to its operation.
  const char* name;
  // Takes the session's state number and tells whether the operation may run there; every
  // predicate needs at least 3, so in state 2 all 23 entries are refused.
  std::function<bool(int)> allowed;
  // Runs the operation with throwaway arguments and yields its result code; only that code and the
  // state afterwards are checked.
  std::function<TW_UINT32(CTWAINSession&)> call;
};

// The OpenDS lambda copies the path, and its call passes the address of that copy, so the closure
// holds its own string rather than a reference to the caller's.
std::vector<Gated> GatedOperations(const std::u16string& path) {
  // Static so that the capture-free response lambdas can point at a buffer that lives as long as
  // the program.
  static TW_ELEMENT8 response[256];
  return {
      {"CloseDSM", [](int s) { return s >= 3; }, [](CTWAINSession& t) { return t.CloseDSM(); }},
      {"OpenDS", [](int s) { return s == 3; }, [path](CTWAINSession& t) { return t.OpenDS(&path); }},
      {"CloseDS", [](int s) { return s >= 4; }, [](CTWAINSession& t) { return t.CloseDS(); }},
      {"EnableDS", [](int s) { return s == 4; },
       [](CTWAINSession& t) {
         // EnableDS fills this pointer in on success, as the later tests show; here only the
         // result code is looked at.
         platform::Event* event = nullptr;
         return t.EnableDS(event);
       }},
      {"DisableDS", [](int s) { return s >= 5; }, [](CTWAINSession& t) { return t.DisableDS(); }},
      {"ProcessEvent", [](int s) { return s >= 5; },
       [](CTWAINSession& t) {
         // A zeroed message and cleared outputs are enough, because in a refused state the call
         // must return before it reaches the source.
         MSG message{};
         bool source_event = false;
         TW_UINT16 source_message = 0;
         return t.ProcessEvent(message, source_event, source_message);
       }},
      {"GetSetupMemXfer", [](int s) { return s >= 4 && s <= 6; },
       [](CTWAINSession& t) {
         TW_SETUPMEMXFER setup;
         return t.GetSetupMemXfer(setup);
       }},
      {"GetImageInfo", [](int s) { return s >= 6; },
       [](CTWAINSession& t) {
         TW_IMAGEINFO info;
         return t.GetImageInfo(info);
       }},
      {"GetPageInfo", [](int s) { return s >= 6; },
       [](CTWAINSession& t) {
         TW_EXTIMAGEINFO2 info{};
         return t.GetPageInfo(info);
       }},
      {"GetExtImageInfo", [](int s) { return s == 7; },
       [](CTWAINSession& t) {
         TW_EXTIMAGEINFO2 info{};
         return t.GetExtImageInfo(info);
       }},
      {"ImageMemXfer", [](int s) { return s == 6 || s == 7; },
       [](CTWAINSession& t) {
         TW_IMAGEMEMXFER transfer{};
         return t.ImageMemXfer(transfer);
       }},
      {"EndXfer", [](int s) { return s >= 5; },
       [](CTWAINSession& t) {
         bool more = true;
         return t.EndXfer(more);
       }},
      {"ResetXfers", [](int s) { return s >= 5; }, [](CTWAINSession& t) { return t.ResetXfers(); }},
      {"SetImageLayout", [](int s) { return s == 4; },
       [](CTWAINSession& t) {
         // Arbitrary layout values; the test only needs the call to be gated.
         return t.SetImageLayout(TWValue::Int(0), TWValue::Int(0), TWValue::Int(1), TWValue::Int(1), 1, 1, 1);
       }},
      {"SetGrayResponse", [](int s) { return s == 4; }, [](CTWAINSession& t) { return t.SetGrayResponse(response); }},
      {"SetRGBResponse", [](int s) { return s == 4; }, [](CTWAINSession& t) { return t.SetRGBResponse(response); }},
      {"ResetAllCaps", [](int s) { return s == 4; }, [](CTWAINSession& t) { return t.ResetAllCaps(); }},
      {"SendPrivateUI", [](int s) { return s >= 4; }, [](CTWAINSession& t) { return t.SendPrivateUI(1); }},
      {"GetCapCurrent", [](int s) { return s >= 4; },
       [](CTWAINSession& t) {
         TW_UINT16 type = 0;
         TWValue value;
         // ICAP_PIXELTYPE stands for any capability; the gate is checked before the capability is
         // looked at.
         return t.GetCapCurrent(ICAP_PIXELTYPE, type, value);
       }},
      {"SetCap", [](int s) { return s == 4; },
       [](CTWAINSession& t) { return t.SetCap(ICAP_PIXELTYPE, TWTY_UINT16, TWON_ONEVALUE, false, TWValue::Int(0)); }},
      {"SetCapString", [](int s) { return s == 4; },
       [](CTWAINSession& t) { return t.SetCapString("Bayer", TWTY_STR32); }},
      {"GetFeederValues", [](int s) { return s >= 4; },
       [](CTWAINSession& t) {
         std::vector<bool> values;
         return t.GetFeederValues(values);
       }},
      {"GetUnitValues", [](int s) { return s >= 4; },
       [](CTWAINSession& t) {
         std::vector<TWValue> values;
         return t.GetUnitValues(values);
       }},
  };
}

// Climbs one session to each state from 2 to 5 and fires every operation that is not allowed
// there, for example nine in state 4: OpenDS, DisableDS, ProcessEvent, GetImageInfo, GetPageInfo,
// GetExtImageInfo, ImageMemXfer, EndXfer and ResetXfers.
TEST_F(TwainSession, AnOperationOutsideItsStateAnswersSeqErrorAndChangesNothing) {
  // The source never reports readiness, so that state 5 holds still.
  stand_in().set("Ready", "never");
  const std::u16string path = stand_in().wide_path();
  // OpenDSM gives state 3, OpenDS state 4 and EnableDS state 5, each step guarded by an assertion
  // so a broken climb stops the case.
  for (int state : {2, 3, 4, 5}) {
    SCOPED_TRACE("state " + std::to_string(state));
    CTWAINSession session;
    platform::Event* event = nullptr;
    if (state >= 3) {
      ASSERT_EQ(session.OpenDSM(1, TestIdentity()), 0u);
    }
    if (state >= 4) {
      ASSERT_EQ(session.OpenDS(&path), 0u);
    }
    if (state >= 5) {
      ASSERT_EQ(session.EnableDS(event), 0u);
    }
    ASSERT_EQ(session.State(), state);
    // Counted after the climb, so any later growth can only come from a refused operation.
    const size_t lines = stand_in().trace().size();
    for (const Gated& operation : GatedOperations(path)) {
      // Allowed operations are skipped because running them would move the state or talk to the
      // source.
      if (operation.allowed(state)) continue;
      EXPECT_EQ(operation.call(session), kTwainSeqError) << operation.name;
      EXPECT_EQ(session.State(), state) << operation.name;
    }
    EXPECT_EQ(stand_in().trace().size(), lines) << "a refused operation reached the source";
    // Disable then close, the climb in reverse, so no source stays enabled or open into the next
    // state's session.
    if (state >= 5) session.DisableDS();
    if (state >= 4) session.CloseDS();
  }
}

struct LadderCase {
  const char* name;
  std::function<void(const TwainSourceStandIn&)> arrange;
  TW_UINT32 result;
};

// Whatever rung fails, the session falls back to state 3 with the source library unloaded; a
// refused bind or open gives kTwainSeqError, a throw or an unexpected read-back gives
// kTwainBummer, and a refused capability brings the source's condition back as
// TwainResult(TWRC_FAILURE, condition).
TEST_F(TwainSession, EveryFailedOpenLeavesNothingLoaded) {
  const LadderCase cases[] = {
      {"no DF_DS2", [](auto& s) { s.set("NoDS2", 1); }, kTwainSeqError},
      {"entry points refused", [](auto& s) { s.set("RefuseEntryPoints", 1); }, kTwainSeqError},
      {"MSG_OPENDS refused", [](auto& s) { s.set("RefuseOpen", TWCC_MAXCONNECTIONS); }, kTwainSeqError},
      {"MSG_OPENDS throws", [](auto& s) { s.set("Throw", "1 3 0x401"); }, kTwainBummer},
      {"indicators refused otherwise", [](auto& s) { s.refuse(CAP_INDICATORS, "set FAILURE 9"); },
       TwainResult(TWRC_FAILURE, TWCC_BADPROTOCOL)},
      {"indicators read back TRUE", [](auto& s) { s.set("IndicatorsReadBack", "true"); }, kTwainBummer},
      {"indicators read back as another type", [](auto& s) { s.set("IndicatorsReadBack", "type"); }, kTwainBummer},
      {"indicators unreadable", [](auto& s) { s.refuse(CAP_INDICATORS, "get FAILURE 5"); },
       TwainResult(TWRC_FAILURE, TWCC_OPERATIONERROR)},
      {"transfer mechanism stuck", [](auto& s) { s.set("XferMechStuck", 1); }, kTwainBummer},
      {"no unit but pixels", [](auto& s) { s.refuse(ICAP_UNITS, "set FAILURE 10"); },
       TwainResult(TWRC_FAILURE, TWCC_BADVALUE)},
  };
  for (const LadderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TwainSourceStandIn& stand_in = this->stand_in();
    // Reset before arranging, so each case adds its single failure to the same starting settings.
    stand_in.reset();
    c.arrange(stand_in);
    CTWAINSession session;
    EXPECT_EQ(OpenSession(session, stand_in), c.result);
    EXPECT_EQ(session.State(), 3);
    EXPECT_FALSE(StandInLoaded());
  }
}

// The same refusal of CAP_INDICATORS with a different condition than the ladder's failing case
// lets the open reach state 4.
TEST_F(TwainSession, IndicatorsTheSourceDoesNotSupportDoNotStopTheOpen) {
  stand_in().refuse(CAP_INDICATORS, "set FAILURE 13");
  CTWAINSession session;
  EXPECT_EQ(OpenSession(session, stand_in()), 0u);
  EXPECT_EQ(session.State(), 4);
  EXPECT_EQ(session.CloseDS(), 0u);
  // Exactly one MSG_CLOSEDS reaches the source, so the explicit close is not repeated later.
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS).size(), 1u);
}

// The source writes its trace only while its settings ask for it.
TEST_F(TwainSession, TheSourceTracesOnlyWhenAsked) {
  // The session below is never closed explicitly, so the MSG_CLOSEDS line shows that destroying an
  // open session closes its source.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    stand_in().set("Trace", DWORD{asked ? 1u : 0u});
    stand_in().clear_trace();
    {
      CTWAINSession session;
      ASSERT_EQ(OpenSession(session, stand_in()), 0u);
    }
    EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS).size(), asked ? 1u : 0u);
    EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS).size(), asked ? 1u : 0u);
  }
}

// CloseDSM leaves an open source open; the session closes it before it
// takes a new identity, rather than unloading a library that still works.
TEST_F(TwainSession, ASourceLeftOpenByCloseDsmIsClosedAtTheNextOpenDsm) {
  CTWAINSession session;
  ASSERT_EQ(OpenSession(session, stand_in()), 0u);
  // The manager drops to state 2 while the source library stays loaded, as the next check
  // confirms.
  EXPECT_EQ(session.CloseDSM(), 0u);
  EXPECT_EQ(session.State(), 2);
  EXPECT_TRUE(StandInLoaded());
  // Reopening sends one MSG_CLOSEDS to the leftover source, which answers success ("0"), and only
  // then unloads the library.
  EXPECT_EQ(session.OpenDSM(3, TestIdentity()), 0u);
  const std::vector<TraceLine> closes = stand_in().lines(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].reply, "0");
  EXPECT_FALSE(StandInLoaded());
}

// The source's settings name a library of the root's temporary folder, or
// one reached through "..": it is not loaded, so its trace stays empty.
TEST_F(TwainSession, ASourceOutsideTheInstallFoldersIsNotLoaded) {
  // Three candidates: a copy in the temporary folder, a path that climbs two levels out of the
  // TWAIN folder into Temp, and a bare file name.
  const fs::path temp = platform::SystemRoot::temp_dir() / "libmk900-twain-ds.so";
  fs::copy_file(stand_in().path(), temp);
  const fs::path climbing = platform::SystemRoot::twain_dir() / ".." / ".." / "Temp" / "libmk900-twain-ds.so";
  for (const fs::path& path : {temp, climbing, fs::path("libmk900-twain-ds.so")}) {
    SCOPED_TRACE(path.string());
    CTWAINSession session;
    ASSERT_EQ(session.OpenDSM(1, TestIdentity()), 0u);
    const std::u16string wide = platform::to_utf16(path.string());
    // Refused as a sequence error with nothing loaded, not as a load failure.
    EXPECT_EQ(session.OpenDS(&wide), kTwainSeqError);
    EXPECT_FALSE(StandInLoaded());
  }
  // Checked once after every candidate has been tried: none of their entry points ran.
  EXPECT_TRUE(stand_in().trace().empty());
}

// A source that refuses inches gets the first unit it offers that is not
// pixels, whatever container it offers them in; lengths then read in
// inches and resolutions per inch.
TEST_F(TwainSession, ARefusedInchIsReplacedByTheFirstUnitThatIsNotPixels) {
  // The same refusal of inches is tried with units offered in each of the three containers.
  for (const char* offer : {"enumeration", "array", "range"}) {
    SCOPED_TRACE(offer);
    stand_in().set("Units", offer);
    stand_in().set("BedHeight", 11000);
    stand_in().clear_trace();
    CTWAINSession session;
    ASSERT_EQ(OpenSession(session, stand_in()), 0u);
    std::vector<std::string> unit_sets;
    for (const CapabilitySet& set : stand_in().capability_sets()) {
      if (set.cap == ICAP_UNITS) unit_sets.push_back(set.value + " " + set.reply);
    }
    // Two sets only: unit 0 (inches) refused with reply 1/10, then unit 1 (centimetres under the
    // TWAIN unit numbering) accepted with reply 0; pixels are never tried.
    EXPECT_EQ(unit_sets, (std::vector<std::string>{"ONEVALUE UINT16 0 1/10", "ONEVALUE UINT16 1 0"}));
    TW_UINT16 type = 0;
    TWValue height, resolution;
    ASSERT_EQ(session.GetCapCurrent(ICAP_PHYSICALHEIGHT, type, height), 0u);
    // BedHeight 11000 reads back as 11 inches, which is 11·65536 = 720896 in FIX32.
    EXPECT_EQ(height, TWValue::Fixed(11 * 65536));
    ASSERT_EQ(session.GetCapCurrent(ICAP_XRESOLUTION, type, resolution), 0u);
    EXPECT_EQ(resolution.ToInt(), 200);
    // A resolution set per inch arrives per centimetre.
    ASSERT_EQ(session.SetCap(ICAP_YRESOLUTION, TWTY_FIX32, TWON_ONEVALUE, false, TWValue::Int(254)), 0u);
    // 254 per inch divided by 2.54 centimetres per inch gives the 100 per centimetre the source
    // receives.
    EXPECT_EQ(stand_in().capability_sets().back().value, "ONEVALUE FIX32 100");
    session.CloseDS();
  }
}

TEST_F(TwainSession, FeederValuesOfAOneValueAreProbedAndSetBack) {
  for (DWORD feeder : {0, 1}) {
    SCOPED_TRACE(feeder);
    stand_in().set("Feeder", feeder);
    CTWAINSession session;
    ASSERT_EQ(OpenSession(session, stand_in()), 0u);
    // Cleared after the open, so only the sets made by the feeder probe are counted.
    stand_in().clear_trace();
    std::vector<bool> values;
    ASSERT_EQ(session.GetFeederValues(values), 0u);
    // With a feeder the probe finds both FALSE and TRUE; without one only FALSE.
    EXPECT_EQ(values, feeder ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
    std::vector<std::string> sets;
    for (const CapabilitySet& set : stand_in().capability_sets()) sets.push_back(set.value + " " + set.reply);
    // The probe sets TRUE, accepted with reply 0 when there is a feeder and refused with 1/10 when
    // not, then sets FALSE back either way.
    EXPECT_EQ(sets,
              (std::vector<std::string>{feeder ? "ONEVALUE BOOL 1 0" : "ONEVALUE BOOL 1 1/10", "ONEVALUE BOOL 0 0"}));
    session.CloseDS();
  }
}

// A refused request stays a failure when the status says TWCC_SUCCESS; only
// a request done with a change (CHECKSTATUS) counts as success then.
TEST_F(TwainSession, ConditionResultsOfRefusals) {
  const std::pair<const char*, TW_UINT32> cases[] = {
      {"set CHECKSTATUS 0", 0},
      {"set FAILURE 0", TwainResult(TWRC_FAILURE, TWCC_SUCCESS)},
      {"set CHECKSTATUS 13", TwainResult(TWRC_CHECKSTATUS, TWCC_CAPUNSUPPORTED)},
      {"set FAILURE 20", TwainResult(TWRC_FAILURE, TWCC_PAPERJAM)},
  };
  // Each case replaces the refusal of CAP_XFERCOUNT and opens a fresh session.
  for (const auto& [spec, result] : cases) {
    SCOPED_TRACE(spec);
    stand_in().refuse(CAP_XFERCOUNT, spec);
    CTWAINSession session;
    ASSERT_EQ(OpenSession(session, stand_in()), 0u);
    // The condition in the refusal travels unchanged into the result, e.g. "set FAILURE 20" gives
    // TwainResult(TWRC_FAILURE, TWCC_PAPERJAM).
    EXPECT_EQ(session.SetCap(CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, false, TWValue::Int(-1)), result);
    session.CloseDS();
  }
}

TEST_F(TwainSession, AnExceptionFromTheSourceIsBummerAndEnableGoesBackToState4) {
  stand_in().set("Throw", "1 9 0x502");  // DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDS
  CTWAINSession session;
  ASSERT_EQ(OpenSession(session, stand_in()), 0u);
  platform::Event* event = nullptr;
  EXPECT_EQ(session.EnableDS(event), kTwainBummer);
  // The session does not stay in state 5 after the throw, so CloseDS is still allowed afterwards.
  EXPECT_EQ(session.State(), 4);
  // The trace records the throw as the reply of the last MSG_ENABLEDS line.
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS).back().reply, "throw");
  EXPECT_EQ(session.CloseDS(), 0u);
}

// The callback finds its session by the destination's Id; one for a number
// that no session has answers success and signals nothing.
TEST_F(TwainSession, TheCallbackSignalsOnlyTheSessionItIsFor) {
  // With readiness never reported, only the messages sent below can move the session from state 5.
  stand_in().set("Ready", "never");
  // Registered under 1, the Id the own identity carries below.
  RegisterSession(1, std::make_unique<CTWAINSession>());
  CTWAINSession& session = *FindSession(1);
  ASSERT_EQ(OpenSession(session, stand_in()), 0u);
  platform::Event* event = nullptr;
  ASSERT_EQ(session.EnableDS(event), 0u);

  TW_IDENTITY source{}, stranger{}, own{};
  stranger.Id = 2;
  own.Id = 1;
  // Id 2 matches no registered session: the reply is still success, but the event stays
  // unsignalled and the state stays 5.
  EXPECT_EQ(DSM_Entry(&source, &stranger, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(event->wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(session.State(), 5);
  // A null origin is refused.
  EXPECT_EQ(DSM_Entry(nullptr, &own, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_FAILURE);
  // DAT_STATUS is not a callback message and is refused without signalling.
  EXPECT_EQ(DSM_Entry(&source, &own, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(event->wait(0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Carries MSG_DEVICEEVENT as the message to deliver.
  TW_CALLBACK callback{nullptr, 0, static_cast<TW_INT16>(MSG_DEVICEEVENT)};
  // The callback signals the event and records the message, without any state change.
  EXPECT_EQ(DSM_Entry(&source, &own, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback), TWRC_SUCCESS);
  EXPECT_EQ(event->wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(session.LastMessage(), MSG_DEVICEEVENT);
  EXPECT_EQ(session.State(), 5);
  // MSG_XFERREADY both signals the event and moves the session to state 6.
  EXPECT_EQ(DSM_Entry(&source, &own, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(event->wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(session.State(), 6);

  session.DisableDS();
  session.CloseDS();
  // Unregistered only after the source is closed.
  UnregisterSession(1);
}

using TwainSessionTransfer = TwainTest;

// The source's own thread reports readiness; each end of transfer says
// how many images are left.
TEST_F(TwainSessionTransfer, EndXferTellsWhetherImagesAreLeft) {
  stand_in().set("Pages", 3);
  stand_in().set("PageWidth", 16);
  stand_in().set("PageLength", 4);
  RegisterSession(1, std::make_unique<CTWAINSession>());
  CTWAINSession& session = *FindSession(1);
  ASSERT_EQ(OpenSession(session, stand_in()), 0u);
  platform::Event* event = nullptr;
  ASSERT_EQ(session.EnableDS(event), 0u);
  ASSERT_TRUE(Signalled(*event));
  EXPECT_EQ(session.State(), 6);

  bool more = false;
  // After the first of three pages the source reports two still pending, so more is true and the
  // state stays 6.
  EXPECT_EQ(session.EndXfer(more), 0u);
  EXPECT_TRUE(more);
  EXPECT_EQ(session.State(), 6);
  EXPECT_EQ(stand_in().lines(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER).back().detail, "count=2");
  // The third end of transfer leaves none, so more turns false and the session drops to state 5.
  EXPECT_EQ(session.EndXfer(more), 0u);
  EXPECT_EQ(session.EndXfer(more), 0u);
  EXPECT_FALSE(more);
  EXPECT_EQ(session.State(), 5);

  EXPECT_EQ(session.DisableDS(), 0u);
  EXPECT_EQ(session.CloseDS(), 0u);
  EXPECT_EQ(session.CloseDSM(), 0u);
  UnregisterSession(1);
}

}  // namespace
}  // namespace twaintest
