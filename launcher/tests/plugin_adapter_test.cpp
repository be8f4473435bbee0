// The command adapter over an engine that answers from a script: which
// commands reach the engine and with what status, the HRESULT rules of
// Scan, the read that reports the end of an image, the geometry CONFIG
// computes, the duplex events, and the answers without an engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mk900_scanner.h"
#include "platform/testing/temp_root.h"
#include "ql4qrmhal.h"

namespace {

// An engine that answers each step from its script and records the steps.
class ScriptedEngine final : public CTWAINwrap {
 public:
  struct Answer {
    LONG count = 0;
    _QLSTATUS status = QLHARDWARE_STATUS_OK;
    bool end = false;
  };

  ScriptedEngine() : CLogClientSet(u"Scripted engine") {}

  _QLSTATUS Initialize(_QLSCANINFO*, const std::u16string& path) override {
    calls.push_back("Initialize");
    this->path = path;
    return initialize;
  }
  _QLSTATUS Uninitialize(_QLSCANINFO*) override { return Step("Uninitialize", uninitialize); }
  _QLSTATUS GetADFStatus() override { return Step("GetADFStatus", adf_status); }
  _QLSTATUS Config(_QLSCANINFO* record) override {
    configured = *record;
    return Step("Config", config);
  }
  _QLSTATUS Start(_QLSCANINFO*) override { return Step("Start", start); }
  LONG Read(_QLSCANINFO*, BYTE* buffer, LONG size, _QLSTATUS& status, bool& end) override {
    calls.push_back("Read");
    const Answer next = reads.empty() ? Answer{} : reads.front();
    if (!reads.empty()) reads.pop_front();
    const LONG count = std::min(next.count, size);
    std::fill(buffer, buffer + count, BYTE{0xAB});
    status = next.status;
    end = next.end;
    return count;
  }
  _QLSTATUS Finish(_QLSCANINFO*) override { return Step("Finish", finish); }
  _QLSTATUS Cancel() override { return Step("Cancel", QLHARDWARE_STATUS_OK); }

  _QLSTATUS initialize = QLHARDWARE_STATUS_OK;
  _QLSTATUS uninitialize = QLHARDWARE_STATUS_OK;
  _QLSTATUS adf_status = QLHARDWARE_STATUS_ADF_PAGE;
  _QLSTATUS config = QLHARDWARE_STATUS_OK;
  _QLSTATUS start = QLHARDWARE_STATUS_OK;
  _QLSTATUS finish = QLHARDWARE_STATUS_OK;
  std::deque<Answer> reads;

  std::vector<std::string> calls;
  std::u16string path;
  _QLSCANINFO configured{};

 private:
  _QLSTATUS Step(const char* name, _QLSTATUS answer) {
    calls.push_back(name);
    return answer;
  }
};

// The adapter with a scripted engine in place of the one INITIALIZE makes.
class ScriptedAdapter final : public CQL4QRMHAL {
 public:
  ScriptedAdapter() : CLogClientSet(kQL4QRMHALFeature) {
    auto scripted = std::make_unique<ScriptedEngine>();
    engine = scripted.get();
    m_pTwain = std::move(scripted);
    SetRetryPause([](DWORD) {});
  }
  LONG LastStatus() const { return m_lLastStatus; }

  ScriptedEngine* engine;
};

class PluginAdapter : public platform::testing::RootTest {
 protected:
  HRESULT Scan(_QLSCANCOMMAND cmd, LONG& written) {
    return adapter_.Scan(cmd, &record_, static_cast<LONG>(buffer_.size()), buffer_.data(), &written);
  }
  std::vector<std::string>& Calls() { return adapter_.engine->calls; }

  ScriptedAdapter adapter_;
  _QLSCANINFO record_ = MK900DefaultRecord();
  std::vector<BYTE> buffer_ = std::vector<BYTE>(1000);
};

TEST_F(PluginAdapter, ScanCommandsReachTheEngineOrAnswerThemselves) {
  adapter_.engine->initialize = QLHARDWARE_STATUS_DFDRECONFIG;
  adapter_.engine->adf_status = QLHARDWARE_STATUS_ADF_EMPTY;
  struct Case {
    _QLSCANCOMMAND command;
    const char* step;  // the engine's, or null
    _QLSTATUS status;
    LONG_PTR value;  // the record's Value afterwards
  } cases[] = {
      {QLSCAN_INITIALIZE, "Initialize", QLHARDWARE_STATUS_DFDRECONFIG, 77},
      {QLSCAN_UNINITIALIZE, "Uninitialize", QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_GETADFSTATUS, "GetADFStatus", QLHARDWARE_STATUS_ADF_EMPTY, 77},
      {QLSCAN_GETADFSTATUSEX, "GetADFStatus", QLHARDWARE_STATUS_ADF_EMPTY, 77},
      {QLSCAN_CANCELSCAN, "Cancel", QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_GETBORDERFILLSUPPORT, nullptr, QLHARDWARE_STATUS_OK, 0},
      {QLSCAN_ISBORDERFILLENABLED, nullptr, QLHARDWARE_STATUS_OK, 0},
      {QLSCAN_CONTROLBORDERFILL, nullptr, QLHARDWARE_STATUS_OK, 0},
      {QLSCAN_GETMINHEIGHT, nullptr, QLHARDWARE_STATUS_OK, 250},
      {QLSCAN_GETMINWIDTH, nullptr, QLHARDWARE_STATUS_OK, 350},
      {QLSCAN_PUT_LIST_IN_FRIENDLY_NAME, nullptr, QLHARDWARE_STATUS_OK, 77},
      // Ignored: the scan steps belong to Scan, the rest does nothing here.
      {QLSCAN_CONFIG, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_START, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_SCAN, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_FINISH, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_LOAD_ADF, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_CALIBRATE, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_GETSCANCOUNT, nullptr, QLHARDWARE_STATUS_OK, 77},
      {QLSCAN_READ_BACKGROUND_COLOR, nullptr, QLHARDWARE_STATUS_OK, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command - QLSCAN_INITIALIZE);
    Calls().clear();
    record_.Value = 77;
    _QLSTATUS status = QLHARDWARE_STATUS_LAMPWARMUP;
    EXPECT_EQ(adapter_.ScanCommand(c.command, &record_, &status), S_OK);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(adapter_.LastStatus(), c.status);
    EXPECT_EQ(record_.Value, c.value);
    EXPECT_EQ(Calls(), c.step ? std::vector<std::string>{c.step} : std::vector<std::string>{});
  }

  // Without a status nothing runs; without a record only the commands that
  // do not use it do.
  Calls().clear();
  EXPECT_EQ(adapter_.ScanCommand(QLSCAN_INITIALIZE, &record_, nullptr), E_POINTER);
  EXPECT_TRUE(Calls().empty());
  _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
  for (const _QLSCANCOMMAND command :
       {QLSCAN_GETMINWIDTH, QLSCAN_CUSTOMIZE_EVENT, QLSCAN_SET_FRIENDLY_NUMBER, QLSCAN_CONTROLBORDERFILL}) {
    EXPECT_EQ(adapter_.ScanCommand(command, nullptr, &status), S_OK);
    EXPECT_EQ(status, QLHARDWARE_STATUS_OK);
  }
  EXPECT_EQ(adapter_.ScanCommand(QLSCAN_GETADFSTATUS, nullptr, &status), S_OK);
  EXPECT_EQ(status, QLHARDWARE_STATUS_ADF_EMPTY);
  EXPECT_EQ(adapter_.ScanCommand(QLSCAN_INITIALIZE, nullptr, &status), S_OK);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GetADFStatus", "Initialize"}));
}

TEST_F(PluginAdapter, ScanStepsAnswerByTheirRules) {
  ScriptedEngine& engine = *adapter_.engine;
  LONG written = -1;
  // CONFIG: the status in `written`; an error but the lamp's warm-up fails.
  for (const _QLSTATUS config : {QLHARDWARE_STATUS_OK, QLHARDWARE_STATUS_LAMPWARMUP, QLHARDWARE_STATUS_PAPERJAM}) {
    engine.config = config;
    EXPECT_EQ(Scan(QLSCAN_CONFIG, written), config == QLHARDWARE_STATUS_PAPERJAM ? E_FAIL : S_OK);
    EXPECT_EQ(written, config);
  }

  // START: a failure is the answer, and nothing is read.
  engine.start = QLHARDWARE_STATUS_USERCANCEL;
  Calls().clear();
  EXPECT_EQ(Scan(QLSCAN_START, written), static_cast<HRESULT>(QLHARDWARE_STATUS_USERCANCEL));
  EXPECT_EQ(Calls(), std::vector<std::string>{"Start"});
  // Then it reads as SCAN does; a back side is no error.
  engine.start = QLHARDWARE_STATUS_OK;
  engine.reads = {{600, QLHARDWARE_STATUS_BACKSIDE}, {300, QLHARDWARE_STATUS_PAPERJAM}};
  EXPECT_EQ(Scan(QLSCAN_START, written), S_OK);
  EXPECT_EQ(written, 600);
  EXPECT_EQ(Scan(QLSCAN_SCAN, written), static_cast<HRESULT>(QLHARDWARE_STATUS_PAPERJAM));
  EXPECT_EQ(written, 300);

  // FINISH: 0 bytes; a failure is the answer, DOCSKEW when the job's START
  // or SCAN ended in it.
  struct Case {
    _QLSTATUS scan;  // the START's status before FINISH
    _QLSTATUS finish;
    HRESULT expected;
  } cases[] = {
      {QLHARDWARE_STATUS_OK, QLHARDWARE_STATUS_OK, S_OK},
      {QLHARDWARE_STATUS_DOCSKEW, QLHARDWARE_STATUS_OK, S_OK},
      {QLHARDWARE_STATUS_OK, QLHARDWARE_STATUS_FAIL, static_cast<HRESULT>(QLHARDWARE_STATUS_FAIL)},
      {QLHARDWARE_STATUS_DOCSKEW, QLHARDWARE_STATUS_FAIL, static_cast<HRESULT>(QLHARDWARE_STATUS_DOCSKEW)},
      {QLHARDWARE_STATUS_PAPERJAM, QLHARDWARE_STATUS_NOTFOUND, static_cast<HRESULT>(QLHARDWARE_STATUS_NOTFOUND)},
  };
  for (const Case& c : cases) {
    engine.start = c.scan;
    engine.finish = c.finish;
    Scan(QLSCAN_START, written);
    written = -1;
    EXPECT_EQ(Scan(QLSCAN_FINISH, written), c.expected);
    EXPECT_EQ(written, 0);
  }
  // A SCAN that ended in DOCSKEW counts as well; CONFIG forgets it.
  engine.start = QLHARDWARE_STATUS_OK;
  engine.finish = QLHARDWARE_STATUS_FAIL;
  engine.reads = {{0, QLHARDWARE_STATUS_OK}, {0, QLHARDWARE_STATUS_DOCSKEW}};
  Scan(QLSCAN_START, written);
  Scan(QLSCAN_SCAN, written);
  EXPECT_EQ(Scan(QLSCAN_FINISH, written), static_cast<HRESULT>(QLHARDWARE_STATUS_DOCSKEW));
  engine.config = QLHARDWARE_STATUS_OK;
  Scan(QLSCAN_CONFIG, written);
  EXPECT_EQ(Scan(QLSCAN_FINISH, written), static_cast<HRESULT>(QLHARDWARE_STATUS_FAIL));

  // Null pointers run nothing; other commands do nothing.
  Calls().clear();
  EXPECT_EQ(adapter_.Scan(QLSCAN_CONFIG, &record_, 10, buffer_.data(), nullptr), E_POINTER);
  EXPECT_EQ(adapter_.Scan(QLSCAN_FINISH, nullptr, 10, buffer_.data(), &written), E_POINTER);
  EXPECT_EQ(adapter_.Scan(QLSCAN_START, &record_, 10, nullptr, &written), E_POINTER);
  EXPECT_EQ(adapter_.Scan(QLSCAN_SCAN, &record_, 10, nullptr, &written), E_POINTER);
  EXPECT_EQ(Scan(QLSCAN_INITIALIZE, written), S_OK);
  EXPECT_EQ(Scan(QLSCAN_GETADFSTATUS, written), S_OK);
  EXPECT_TRUE(Calls().empty());
}

// An image that ends together with its last bytes: the next SCAN answers
// 0 bytes with S_OK without asking the engine, and sets the last status to
// OK. Reads of status OK or BACKSIDE leave the last status.
TEST_F(PluginAdapter, TheEndOfAnImageIsAReadOfNoBytes) {
  ScriptedEngine& engine = *adapter_.engine;
  _QLSTATUS status = QLHARDWARE_STATUS_OK;
  adapter_.ScanCommand(QLSCAN_LOAD_ADF, &record_, &status);
  engine.adf_status = QLHARDWARE_STATUS_FAIL;
  adapter_.ScanCommand(QLSCAN_GETADFSTATUS, &record_, &status);
  ASSERT_EQ(adapter_.LastStatus(), QLHARDWARE_STATUS_FAIL);

  engine.reads = {{500, QLHARDWARE_STATUS_BACKSIDE}, {500, QLHARDWARE_STATUS_OK, true}};
  LONG written = -1;
  EXPECT_EQ(Scan(QLSCAN_START, written), S_OK);
  EXPECT_EQ(written, 500);
  EXPECT_EQ(adapter_.LastStatus(), QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(Scan(QLSCAN_SCAN, written), S_OK);
  EXPECT_EQ(written, 500);
  EXPECT_EQ(adapter_.LastStatus(), QLHARDWARE_STATUS_FAIL);
  Calls().clear();
  EXPECT_EQ(Scan(QLSCAN_SCAN, written), S_OK);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(adapter_.LastStatus(), QLHARDWARE_STATUS_OK);
  // The engine has delivered the image: it answers 0 bytes from now on.
  EXPECT_EQ(Scan(QLSCAN_SCAN, written), S_OK);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Read"});

  // An end without bytes is the end already.
  engine.reads = {{0, QLHARDWARE_STATUS_OK, true}, {7, QLHARDWARE_STATUS_OK}};
  Scan(QLSCAN_SCAN, written);
  EXPECT_EQ(Scan(QLSCAN_SCAN, written), S_OK);
  EXPECT_EQ(written, 7);
  // START (which reads at once), CONFIG and FINISH drop a pending end.
  for (const _QLSCANCOMMAND between : {QLSCAN_START, QLSCAN_CONFIG, QLSCAN_FINISH}) {
    SCOPED_TRACE(between - QLSCAN_INITIALIZE);
    engine.reads = {{500, QLHARDWARE_STATUS_OK, true}, {7, QLHARDWARE_STATUS_OK}};
    Scan(QLSCAN_SCAN, written);
    LONG after = -1;
    Scan(between, after);
    if (between != QLSCAN_START) Scan(QLSCAN_SCAN, after);
    EXPECT_EQ(after, 7);
  }
}

TEST_F(PluginAdapter, ConfigComputesTheGeometryFromTheWindow) {
  struct Case {
    LONG data_type;
    LONG pixel_bits;
    LONG width_bytes;
  } cases[] = {
      {QLSCANMODE_BITONAL, 1, 319},
      {QLSCANMODE_GREY, 8, 2550},
      {QLSCANMODE_COLOR, 24, 7650},
      {QLSCANMODE_GREY16, 1, 319},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_type);
    record_.DataType = c.data_type;
    record_.Window = _QLSCANWINDOW{50, 100, 2600, 3400};
    record_.PagesScanned = 3;
    LONG written = -1;
    EXPECT_EQ(Scan(QLSCAN_CONFIG, written), S_OK);
    // The engine sees the record computed.
    const _QLSCANINFO& seen = adapter_.engine->configured;
    EXPECT_EQ(seen.WidthPixels, 2550);
    EXPECT_EQ(seen.Lines, 3300);
    EXPECT_EQ(seen.PixelBits, c.pixel_bits);
    EXPECT_EQ(seen.WidthBytes, c.width_bytes);
    EXPECT_EQ(seen.PagesScanned, 0);
  }
  record_.LinesScanned = 40;
  LONG written = -1;
  Scan(QLSCAN_FINISH, written);
  EXPECT_EQ(record_.LinesScanned, 0);
}

TEST_F(PluginAdapter, DuplexEventsCompareByteForByte) {
  struct Case {
    const char* name;
    LONG duplex;
    LONG expected;
  } cases[] = {
      {"DUPLEX", 0, 1},  {"DUPLEX", 2, 2},  {"SIMPLEX", 2, 0}, {"duplex", 0, 0},
      {"simplex", 1, 1}, {"DUPLEX ", 0, 0}, {"DUPLEXE", 0, 0}, {nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "none");
    record_.Duplex = c.duplex;
    record_.Value = reinterpret_cast<LONG_PTR>(c.name);
    _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
    EXPECT_EQ(adapter_.ScanCommand(QLSCAN_CUSTOMIZE_EVENT, &record_, &status), S_OK);
    EXPECT_EQ(status, QLHARDWARE_STATUS_OK);
    EXPECT_EQ(record_.Duplex, c.expected);
  }
}

// Before the first INITIALIZE: ending and cancelling succeed, the rest
// fails without a crash.
TEST_F(PluginAdapter, StepsWithoutAnEngine) {
  CQL4QRMHAL adapter;
  _QLSTATUS status = QLHARDWARE_STATUS_ADF_PAGE;
  for (const _QLSCANCOMMAND command : {QLSCAN_UNINITIALIZE, QLSCAN_CANCELSCAN}) {
    EXPECT_EQ(adapter.ScanCommand(command, &record_, &status), S_OK);
    EXPECT_EQ(status, QLHARDWARE_STATUS_OK);
  }
  EXPECT_EQ(adapter.ScanCommand(QLSCAN_GETADFSTATUS, &record_, &status), S_OK);
  EXPECT_EQ(status, QLHARDWARE_STATUS_FAIL);
  const HRESULT fail = static_cast<HRESULT>(QLHARDWARE_STATUS_FAIL);
  LONG written = -1;
  EXPECT_EQ(adapter.Scan(QLSCAN_CONFIG, &record_, 1000, buffer_.data(), &written), E_FAIL);
  EXPECT_EQ(written, QLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(adapter.Scan(QLSCAN_START, &record_, 1000, buffer_.data(), &written), fail);
  written = -1;
  EXPECT_EQ(adapter.Scan(QLSCAN_SCAN, &record_, 1000, buffer_.data(), &written), fail);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(adapter.Scan(QLSCAN_FINISH, &record_, 1000, buffer_.data(), &written), fail);
}

}  // namespace
