/*
 * Tests how a function trace writes to a recording log. An Entered line is written when the trace
 * is built, if the feature flag allows it. Parameter lines and an Exited line are written when the
 * trace is destroyed, and the data flag gates the parameter lines. The fixture stores both flag
 * words before building a trace for one fixed function name, so each test picks the lines that
 * appear through the values it passes to Make. Output parameters and return slots are registered
 * by address and read when the trace is destroyed, so the printed values are those at exit.
 */
#include "common/func_trace.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "recording_log.h"

namespace {

// Entry and exit lines carry kFeature and parameter lines carry kDataFeature, as the assertions
// below check.
const std::u16string kFeature = u"Trace Feature";
const std::u16string kDataFeature = u"Trace Feature.Data";

class FuncTraceTest : public ::testing::Test {
 protected:
  // The Entered line is already written during construction (see WithdrawnLogObjectGetsNoLines),
  // so both flag words must be stored before make_unique runs.
  std::unique_ptr<CFuncTrace> Make(uint32_t feature_flags, uint32_t data_flags) {
    feature_flag_.store(feature_flags);
    data_flag_.store(data_flags);
    return std::make_unique<CFuncTrace>(u"CScanner::Fn", &log_, &kFeature, &feature_flag_, &kDataFeature, &data_flag_);
  }
  RecordingLog log_;
  // Declared after log_, so it is destroyed before log_ is.
  PublishedLog published_{&log_};
  FeatureFlagWord feature_flag_{0};
  FeatureFlagWord data_flag_{0};
};

TEST_F(FuncTraceTest, EntryAndExitWithoutParameters) {
  // Destroying the trace at once writes the exit line; a feature flag of 4 gives an Entered line
  // at level 4.
  Make(4, 0).reset();
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, u"CScanner::Fn Entered.");
  EXPECT_EQ(lines[0].feature, kFeature);
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[1].message, u"CScanner::Fn Exited.");
}

TEST_F(FuncTraceTest, OutputParametersJoinedAndUnknownType) {
  int count = 3;
  std::u16string name = u"Flatbed";
  double ratio = 0.5;
  {
    auto trace = Make(0, 4);
    // Takes triples of format, address and type tag, ended by nullptr. The entries are joined with
    // ", " after "Fn: ", and the unknown tag 13 prints [Unknown Param Type] in its place while
    // later entries still print.
    trace->AddOutputParams(u"count = %d", &count, ParamInt32, u"name = %s", &name, ParamWString, u"odd", &ratio, 13,
                           u"ratio = %.2f", &ratio, ParamDouble, nullptr);
    count = 4;  // the value at exit is shown
  }
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);  // no entry line with feature flag 0
  EXPECT_EQ(lines[0].message, u"CScanner::Fn: count = 4, name = Flatbed, [Unknown Param Type], ratio = 0.50");
  EXPECT_EQ(lines[0].feature, kDataFeature);
  EXPECT_EQ(lines[1].message, u"CScanner::Fn Exited.");
  // The Exited line appears although the feature flag is 0, so that flag does not gate it.
  EXPECT_EQ(lines[1].feature, kFeature);
}

TEST_F(FuncTraceTest, SecondAddReplacesFromKeyZero) {
  BYTE first = 1;
  SHORT second = -2;
  ULONGLONG third = 0x100000000ull;
  {
    auto trace = Make(0, 4);
    trace->AddOutputParams(u"a=%u", &first, ParamByte, u"b=%d", &second, ParamInt16, nullptr);
    // The second call writes again from the first slot: c replaces a, b in the second slot
    // survives, and %llu prints 0x100000000 as 4294967296.
    trace->AddOutputParams(u"c=%llu", &third, ParamUInt64, nullptr);
  }
  EXPECT_EQ(log_.lines().at(0).message, u"CScanner::Fn: c=4294967296, b=-2");
}

TEST_F(FuncTraceTest, ParameterLinesOnlyWithDataFlag) {
  LONG status = 0;
  {
    auto trace = Make(4, 0);
    // With data flag 0, both the LogMessage line and the output parameter line are dropped.
    trace->LogMessage(u"in=%d", 1);
    trace->AddOutputParams(u"status=%d", &status, ParamInt32, nullptr);
  }
  EXPECT_EQ(log_.messages(), (std::vector<std::u16string>{u"CScanner::Fn Entered.", u"CScanner::Fn Exited."}));
}

TEST_F(FuncTraceTest, ExitLineShowsFirstRegisteredSlot) {
  struct Case {
    std::function<void(CFuncTrace&)> register_result;
    std::u16string exit_line;
  };
  // Static, so the captureless lambdas below can name them.
  static HRESULT hr = static_cast<HRESULT>(0x80004005);
  static int value = -7;
  static bool flag = false;
  static std::u16string text = u"done";
  static void* pointer = reinterpret_cast<void*>(0x123456789ull);
  static DWORD dword = 0xAB;
  static WORD word = 0x12;
  static float real = 1.5f;
  // Expected forms: the HRESULT as 0x and eight zero-filled hex digits, the bool as FALSE, and the
  // pointer as its low 32 bits (0x123456789 gives 0x23456789). DWORD and WORD are space-padded to
  // eight and four hex digits (0xAB gives "0x      AB"), and the float has six decimals.
  const Case cases[] = {
      {[](CFuncTrace& t) {
         // With both registered, the exit line shows the HRESULT and not the int set before it.
         t.SetReturnInt(&value, nullptr);
         t.SetReturnHRESULT(&hr, nullptr);
       },
       u"CScanner::Fn Exited: (0x80004005)"},
      {[](CFuncTrace& t) { t.SetReturnBool(&flag, nullptr); }, u"CScanner::Fn Exited: (FALSE)"},
      {[](CFuncTrace& t) { t.SetReturnInt(&value, nullptr); }, u"CScanner::Fn Exited: (-7)"},
      {[](CFuncTrace& t) { t.SetReturnString(&text, nullptr); }, u"CScanner::Fn Exited: (done)"},
      {[](CFuncTrace& t) { t.SetReturnPointer(&pointer, nullptr); }, u"CScanner::Fn Exited: (0x23456789)"},
      {[](CFuncTrace& t) { t.SetReturnDWORD(&dword, nullptr); }, u"CScanner::Fn Exited: (0x      AB)"},
      {[](CFuncTrace& t) { t.SetReturnWORD(&word, nullptr); }, u"CScanner::Fn Exited: (0x  12)"},
      {[](CFuncTrace& t) { t.SetReturnFloat(&real, nullptr); }, u"CScanner::Fn Exited: (1.500000)"},
  };
  for (const auto& c : cases) {
    {
      // Both flags are 0, so only the exit line is written and back() is this trace's line; lines
      // from earlier iterations stay in log_.
      auto trace = Make(0, 0);
      c.register_result(*trace);
    }
    EXPECT_EQ(log_.lines().back().message, c.exit_line);
  }
}

TEST_F(FuncTraceTest, SetterLogsInputLine) {
  HRESULT hr = S_OK;
  LONG status = 5;
  // The format and values after the result pointer become a parameter line under kDataFeature,
  // ahead of the exit line; the temporary trace is destroyed at the end of this statement.
  Make(0, 4)->SetReturnHRESULT(&hr, u"LONG* lpStatus = 0x%08X", static_cast<unsigned>(status));
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, u"CScanner::Fn: LONG* lpStatus = 0x00000005");
  EXPECT_EQ(lines[0].feature, kDataFeature);
  EXPECT_EQ(lines[1].message, u"CScanner::Fn Exited: (0x00000000)");
}

// A traced function that leaves by an exception: the holder writes the exit
// lines while the traced variables (declared before it) still live.
TEST_F(FuncTraceTest, HolderWritesExitOnException) {
  feature_flag_.store(4);
  data_flag_.store(4);
  auto traced = [&] {
    HRESULT hr = E_FAIL;
    std::u16string name = u"still alive";
    // The holder takes the trace made with new, and the expected lines show the trace writing its
    // parameter and exit lines during unwinding.
    CFuncTraceHolder trace(
        new CFuncTrace(u"CScanner::Throws", &log_, &kFeature, &feature_flag_, &kDataFeature, &data_flag_));
    trace->SetReturnHRESULT(&hr, nullptr);
    trace->AddOutputParams(u"name = %s", &name, ParamWString, nullptr);
    throw std::runtime_error("unwind");
  };
  EXPECT_THROW(traced(), std::runtime_error);
  EXPECT_EQ(log_.messages(),
            (std::vector<std::u16string>{u"CScanner::Throws Entered.", u"CScanner::Throws: name = still alive",
                                         u"CScanner::Throws Exited: (0x80004005)"}));
}

// A trace whose log object was withdrawn while the function ran writes
// nothing more, instead of calling a destroyed object.
TEST_F(FuncTraceTest, WithdrawnLogObjectGetsNoLines) {
  auto trace = Make(4, 4);
  GetModuleLogHolder()->Reset(nullptr);
  trace.reset();
  // Only the line written at construction remains.
  EXPECT_EQ(log_.messages(), (std::vector<std::u16string>{u"CScanner::Fn Entered."}));
}

}  // namespace
