// CDovrin's NVM operations through the C API against a v30 unit's NVRAM
// stream, each checked on the stream the unit keeps after the call: the
// translation to and from NvmData, the stream's initialisation, the edges of
// a scan method, a calibration group's samples, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmddriver/driver_clock.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/variants/tag_records.h"
#include "dovrin_fixture.h"

namespace cmddriver::testing {
namespace {

using devsim::FramedUnit;

// Counted to see whether a write transaction reached the unit.
constexpr uint16_t kFnWriteNvram = 0x0050;

// The unit's NVRAM stream as it keeps it.
class Stream {
 public:
  // Copies the unit's bytes at construction, so each Stream is a snapshot, and a before/after pair
  // compares the stream across one call.
  explicit Stream(const FramedUnit& unit) : bytes_(unit.nvram()) {}
  const BYTE* record(DWORD tag) const { return FindTagRecord(bytes_.data(), bytes_.size(), tag); }
  uint64_t scalar(DWORD tag) const { return GetTagScalar(record(tag)); }
  // A record's value bytes.
  std::vector<BYTE> value(DWORD tag) const {
    const BYTE* r = record(tag);
    // A missing record yields an empty vector, so missing tags compare equal to each other.
    return r == nullptr ? std::vector<BYTE>{}
                        : std::vector<BYTE>(TagValue(r), TagValue(r) + ReadTagHeader(r).dwDataSize);
  }
  std::string text(DWORD tag) const {
    const std::vector<BYTE> v = value(tag);
    // Stops at the first zero byte, or at the value's end when there is none.
    return std::string(v.begin(), std::find(v.begin(), v.end(), 0));
  }
  // The values of every record from `first` to `last`.
  std::vector<std::vector<BYTE>> values(DWORD first, DWORD last) const {
    std::vector<std::vector<BYTE>> out;
    for (DWORD tag = first; tag <= last; ++tag) out.push_back(value(tag));
    return out;
  }

 private:
  std::vector<BYTE> bytes_;
};

// Six edge records, one for each edge field of NvmData and EdgeData.
constexpr DWORD kFirstEdge = 0x1000B;
constexpr DWORD kLastEdge = 0x10010;
constexpr DWORD kFirstCalibration = 0x10018;
constexpr DWORD kLastCalibration = 0x1005C;

class DriverFamilyDovrinNvram : public DovrinTest {};

TEST_F(DriverFamilyDovrinNvram, ReadTranslatesTheStreamsRecords) {
  FramedUnit& unit = start_v30();
  NvmData nvm{};
  ASSERT_TRUE(ReadNVMData(&nvm)) << gErrorCode;
  EXPECT_EQ(std::string(nvm.SN), "V30A");
  EXPECT_EQ(std::string(nvm.FormalName, sizeof nvm.FormalName).c_str(), std::string("Corvane V30"));
  EXPECT_EQ(std::string(nvm.IdentifyInfo, sizeof nvm.IdentifyInfo).c_str(), std::string("V30-MFP"));
  const DWORD counters[] = {nvm.FlatbedScanCount,
                            nvm.ADFSingleModeScanCount,
                            nvm.ADFDuplexModeScanCount,
                            nvm.PadScanCount,
                            nvm.RollerCount,
                            nvm.MultifeedCount,
                            nvm.JamCount};
  // The unit's default stream holds 1 to 7 in these counters, in this order.
  for (DWORD i = 0; i < 7; ++i) EXPECT_EQ(counters[i], i + 1) << i;
  const WORD edges[] = {nvm.LeadingEdgeFlatbed,   nvm.SideEdgeFlatbed,        nvm.LeadingEdgeADFFrontPage,
                        nvm.SideEdgeADFFrontPage, nvm.LeadingEdgeADFRearPage, nvm.SideEdgeADFRearPage};
  for (WORD i = 0; i < 6; ++i) EXPECT_EQ(edges[i], i + 1) << i;
  EXPECT_EQ(nvm.PowerSavingTime, 15);  // 900 seconds
  EXPECT_EQ(nvm.BornYear, 2026);
  EXPECT_EQ(nvm.BornMonth, 3);
  EXPECT_EQ(nvm.BornDay, 14);
  EXPECT_EQ(nvm.FirstScanMonth, 4);
  EXPECT_TRUE(unit.command_log().size() == 2u);  // the length and the stream

  // Without a serial number the field stays zeros; unknown tags are skipped.
  unit.remove_nvram(0x10001);
  // JamCount is already 7, so the check below shows that the extra record leaves the parse of
  // known tags undisturbed.
  ASSERT_TRUE(unit.set_nvram(0x10099, 4, std::vector<uint64_t>{7}));
  // Filled with 0xAA so that zeros in SN prove the read wrote them.
  std::memset(&nvm, 0xAA, sizeof nvm);
  ASSERT_TRUE(ReadNVMData(&nvm)) << gErrorCode;
  EXPECT_EQ(std::string(nvm.SN, sizeof nvm.SN), std::string(sizeof nvm.SN, '\0'));
  EXPECT_EQ(DWORD{nvm.JamCount}, 7u);
}

TEST_F(DriverFamilyDovrinNvram, WriteStoresTheRecordsButNotTheEdges) {
  FramedUnit& unit = start_v30();
  NvmData nvm{};
  ASSERT_TRUE(ReadNVMData(&nvm)) << gErrorCode;
  const Stream before(unit);
  std::memcpy(nvm.SN, "NEWSERIAL", 9);
  nvm.JamCount = 70;
  nvm.PowerSavingTime = 20;
  nvm.FirstScanDay = 9;
  nvm.LeadingEdgeFlatbed = 99;  // edges go only through SendEdgeData
  ASSERT_TRUE(WriteNVMData(&nvm)) << gErrorCode;
  const Stream after(unit);
  EXPECT_EQ(after.text(0x10001), "NEWSERIAL");
  EXPECT_EQ(after.scalar(0x1000A), 70u);
  // PowerSavingTime 20 is stored as 1200, the same factor of 60 as 900 and 15 in the read.
  EXPECT_EQ(after.scalar(0x10011), 1200u);
  EXPECT_EQ(after.scalar(0x10017), 9u);
  // Neither edges nor calibration records change when the whole NvmData is written.
  EXPECT_EQ(after.values(kFirstEdge, kLastEdge), before.values(kFirstEdge, kLastEdge));
  EXPECT_EQ(after.values(kFirstCalibration, kLastCalibration), before.values(kFirstCalibration, kLastCalibration));

  // A device that reports no stream gets nothing.
  unit.announce_nvram_length(0);
  unit.clear_log();
  EXPECT_TRUE(WriteNVMData(&nvm)) << gErrorCode;
  EXPECT_EQ(count(unit, kFnWriteNvram), 0u);
}

TEST_F(DriverFamilyDovrinNvram, InitializeSetsTheIdentityAndKeepsTheCalibration) {
  // The clock is replaced, so the year, month and day records checked below come from this
  // LocalDate.
  set_driver_clock({nullptr, [] { return cmddriver::LocalDate{7, 21, 2027}; }});
  NvmInitData init{};
  init.DataSize = sizeof init;
  std::memcpy(init.SN, "SN-0042", 7);
  const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(init.MacAddress, mac, sizeof mac);
  struct Case {
    uint16_t product_id;
    const char* name;
  } cases[] = {{0x2300, "Corvane V30"}, {0x2303, "Corvane MFP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::FramedUnitOptions options;
    options.serial = "V3X";
    options.product_id = c.product_id;
    // Plugged with its own options rather than plug(), to set the product id.
    plugs_.push_back(std::make_unique<FramedPlug>(options));
    FramedUnit& unit = plugs_.back()->unit;
    char selection[32];
    std::snprintf(selection, sizeof selection, "usb:0x1e5a:0x%04x", c.product_id);
    ASSERT_TRUE(SelectDevice(selection));
    ASSERT_TRUE(InitializeDriver()) << gErrorCode;
    const Stream before(unit);
    ASSERT_TRUE(InitializeNVM(&init)) << gErrorCode;
    const Stream after(unit);
    EXPECT_EQ(after.text(0x10001), "SN-0042");
    // The serial record keeps its length; the shorter text is padded within it.
    EXPECT_EQ(after.value(0x10001).size(), before.value(0x10001).size());
    EXPECT_EQ(after.text(0x10002), c.name);
    EXPECT_EQ(after.value(0x10003), std::vector<BYTE>(before.value(0x10003).size(), 0));
    // Initialisation clears the counters 0x10004 to 0x1000A.
    for (DWORD tag = 0x10004; tag <= 0x1000A; ++tag) EXPECT_EQ(after.scalar(tag), 0u) << tag;
    EXPECT_EQ(after.values(kFirstEdge, kLastEdge), before.values(kFirstEdge, kLastEdge));
    EXPECT_EQ(after.scalar(0x10011), 900u);
    EXPECT_EQ(after.scalar(0x10012), 2027u);
    EXPECT_EQ(after.scalar(0x10013), 7u);
    EXPECT_EQ(after.scalar(0x10014), 21u);
    for (DWORD tag = 0x10015; tag <= 0x10017; ++tag) EXPECT_EQ(after.scalar(tag), 0u) << tag;
    // Calibration survives except for 0x10024 to 0x10026, which take the identity checked below.
    EXPECT_EQ(after.values(kFirstCalibration, 0x10023), before.values(kFirstCalibration, 0x10023));
    EXPECT_EQ(after.values(0x10027, kLastCalibration), before.values(0x10027, kLastCalibration));
    EXPECT_EQ(after.text(0x10024), "Corvex");
    EXPECT_EQ(after.value(0x10025), std::vector<BYTE>(mac, mac + 6));
    // The name is followed by the hex of the last three MAC bytes: 0x33, 0x44 and 0x55 give
    // "334455".
    EXPECT_EQ(after.text(0x10026), std::string(c.name) + "334455");
    // Each case ends the driver and unplugs, so the next selection finds only its own unit.
    stop_units();
  }
}

TEST_F(DriverFamilyDovrinNvram, TextsWithoutATerminatorAreLoggedWithinTheirFields) {
  start_v30();
  NvmInitData init;
  // No text field has a terminator, so the expected lines, 24 and 16 letters then CRLF, show each
  // log entry stopped at its field's end.
  std::memset(&init, 'A', sizeof init);
  init.DataSize = sizeof init;
  ASSERT_TRUE(InitializeNVM(&init)) << gErrorCode;
  const std::string log = log_text();
  EXPECT_NE(log.find("pNvmData->SN=" + std::string(24, 'A') + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("pNvmData->EN=" + std::string(16, 'A') + "\r\n"), std::string::npos);
}

TEST_F(DriverFamilyDovrinNvram, EdgesGoToTheirScanMethodsRecords) {
  EdgeData edge{};
  edge.FBLeading = 101;
  edge.FBLeftSide = 102;
  edge.ADF_Leading = 103;
  edge.ADF_ReverseLeading = 104;
  edge.ADF_Side = 105;
  edge.ADF_ReverseSide = 106;
  struct Case {
    BYTE method;
    std::vector<uint64_t> edges;  // the six edge records after the call
  } cases[] = {
      {kScanMethodFlatbed, {101, 102, 3, 4, 5, 6}},
      {kScanMethodFeederFront, {1, 2, 103, 105, 5, 6}},
      {kScanMethodFeederRear, {1, 2, 3, 4, 104, 106}},
      {kScanMethodFeederDuplex, {1, 2, 3, 4, 5, 6}},  // the stream goes back unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    // A fresh start per case makes each one begin from the default edges 1 to 6.
    FramedUnit& unit = start_v30();
    ASSERT_TRUE(SendEdgeData(&edge, c.method)) << gErrorCode;
    const Stream after(unit);
    std::vector<uint64_t> edges;
    for (DWORD tag = kFirstEdge; tag <= kLastEdge; ++tag) edges.push_back(after.scalar(tag));
    EXPECT_EQ(edges, c.edges);
    // Exactly one write is sent, even for duplex, which changes nothing.
    EXPECT_EQ(count(unit, kFnWriteNvram), 1u);
    stop_units();
  }
}

// The data of structure 2, member 2: the selector, then n samples and n
// standard values.
std::vector<BYTE> gamma_index(BYTE ccd, BYTE mode, BYTE channel, BYTE n) {
  // For example, (2, 1, 2) gives 2 | 2 << 3 | 1 << 5 = 0x32. After the selector come n, two zero
  // bytes and 2n little-endian words from 0x500, so the data is 4 + 4n bytes: n samples, then n
  // standards.
  std::vector<BYTE> data{static_cast<BYTE>(ccd | channel << 3 | mode << 5), n, 0, 0};
  for (BYTE i = 0; i < 2 * n; ++i) {
    const WORD v = static_cast<WORD>(0x500 + i);
    data.push_back(static_cast<BYTE>(v));
    data.push_back(static_cast<BYTE>(v >> 8));
  }
  return data;
}

std::vector<uint64_t> elements(const Stream& s, DWORD tag) {
  const BYTE* r = s.record(tag);
  std::vector<uint64_t> out;
  uint64_t e = 0;
  // Items are read by index until GetTagArrayItem fails; a missing record gives an empty vector.
  for (int i = 0;
       r != nullptr && GetTagArrayItem(TagValue(r), ReadTagHeader(r).dwDataType, i, ReadTagHeader(r).dwDataSize, &e);
       ++i) {
    out.push_back(e);
  }
  return out;
}

TEST_F(DriverFamilyDovrinNvram, CalibrationSamplesGoToTheSelectedGroupAndChannel) {
  FramedUnit& unit = start_v30();
  // Feeder front (0x1002D), colour, green: "ADFupDensitiesG" and its arrays.
  std::vector<BYTE> data = gamma_index(2, 1, 2, 3);
  // The expected arrays are the current ones with their first n items replaced, so items past n
  // must stay as they are.
  std::vector<uint64_t> samples = elements(Stream(unit), 0x10032);
  std::vector<uint64_t> standards = elements(Stream(unit), 0x10036);
  ASSERT_EQ(samples.size(), 16u);
  for (size_t i = 0; i < 3; ++i) {
    samples[i] = 0x500 + i;
    standards[i] = 0x503 + i;
  }
  ASSERT_TRUE(SetMemberOfStructure(2, 2, data.data(), static_cast<DWORD>(data.size()), nullptr)) << gErrorCode;
  // 0x1002E records n.
  EXPECT_EQ(Stream(unit).scalar(0x1002E), 3u);
  EXPECT_EQ(elements(Stream(unit), 0x10032), samples);
  EXPECT_EQ(elements(Stream(unit), 0x10036), standards);

  // An array of two elements takes two; a length of 0 is "not given".
  ASSERT_TRUE(unit.set_nvram(0x10032, 107, std::vector<uint64_t>{1, 2}));
  data = gamma_index(2, 1, 2, 4);
  ASSERT_TRUE(SetMemberOfStructure(2, 2, data.data(), 0, nullptr)) << gErrorCode;
  EXPECT_EQ(elements(Stream(unit), 0x10032), (std::vector<uint64_t>{0x500, 0x501}));
  EXPECT_EQ(Stream(unit).scalar(0x1002E), 4u);

  // n = 0 clears the scalar records of the grey channel; the arrays stay.
  const std::vector<uint64_t> grey_samples = elements(Stream(unit), 0x1001F);
  // The selector here is 0x01. 0x1001B drops to 0, while 0x10018 keeps 200.
  data = gamma_index(1, 0, 0, 0);
  ASSERT_TRUE(SetMemberOfStructure(2, 2, data.data(), static_cast<DWORD>(data.size()), nullptr)) << gErrorCode;
  EXPECT_EQ(Stream(unit).scalar(0x1001B), 0u);
  EXPECT_EQ(Stream(unit).scalar(0x10018), 200u);
  EXPECT_EQ(elements(Stream(unit), 0x1001F), grey_samples);

  // Refused before any command: data shorter than its samples, no data; any
  // other structure is answered at once.
  unit.clear_log();
  data = gamma_index(2, 1, 2, 4);
  // 12 bytes fall short of the 4 + 4 * 4 = 20 that n = 4 needs.
  EXPECT_FALSE(SetMemberOfStructure(2, 2, data.data(), 12, nullptr));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  // Shorter than the selector: nothing past the caller's bytes is read.
  const std::vector<BYTE> three(data.begin(), data.begin() + 3);
  // Three bytes fall short of the four-byte header that holds the selector and n.
  EXPECT_FALSE(SetMemberOfStructure(2, 2, const_cast<BYTE*>(three.data()), 3, nullptr));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  EXPECT_FALSE(SetMemberOfStructure(2, 2, nullptr, 0, nullptr));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  // Structure 1 succeeds at once and sends nothing.
  EXPECT_TRUE(SetMemberOfStructure(1, 2, data.data(), 0, nullptr));
  EXPECT_TRUE(unit.command_log().empty());
}

TEST_F(DriverFamilyDovrinNvram, EveryOperationIsRefusedDuringAScanJob) {
  FramedUnit& unit = start_v30();
  NvmData nvm{};
  NvmInitData init{};
  EdgeData edge{};
  std::vector<BYTE> data = gamma_index(2, 1, 2, 1);
  // One call for each operation; each must fail as busy and send nothing.
  const std::function<BOOL()> calls[] = {
      [&] { return ReadNVMData(&nvm); },
      [&] { return WriteNVMData(&nvm); },
      [&] { return InitializeNVM(&init); },
      [&] { return SendEdgeData(&edge, 0); },
      [&] { return SetMemberOfStructure(2, 2, data.data(), 0, nullptr); },
  };
  expect_refused_during_job(unit, calls);
}

}  // namespace
}  // namespace cmddriver::testing
