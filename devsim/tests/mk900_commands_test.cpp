// Command blocks of the MK900 model checked byte for byte against the
// device's wire data, through real handles.
#include <gtest/gtest.h>

#include "devsim/mk900.h"
#include "mk900_wire.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

// The full INQUIRY answer as hex text; the "inquiry 5" case expects only its first five bytes, so
// a short allocation length truncates the answer rather than being refused.
constexpr std::string_view kInquiry =
    "06 00 02 02 9B 00 00 00 48 41 4C 56 4F 52 4E 20 50 61 67 65 6D 6F 6F 72 39 30 30 20 20 20 20 20"
    "31 2E 30 30 00 06 06 20 02 58 02 58 02 58 02 58 00 00 58 00 01 00 04 04 08 08 08 08 03 08 80 02"
    "01 01 02 00 00 00 00 00 00 00 00 00 FA 00 00 00 00 0D F2 13 EC 00 00 00 00 02 58 02 02 00 00 00";

// The NVM block of a fresh unit, read with READ type 0x69; padded() fills the rest of the 128
// bytes with zeros. Its closing 00 0F are the power-saving time at bytes 70-71, 15 minutes, which
// the lamp test relies on.
constexpr std::string_view kNvm =
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0C 00 1C"
    "07 DA 00 00 00 00 00 00 00 00 00 00 00 00 48 56 4E 39 30 30 30 31 32 33 34 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 0F";

// resize() zero-fills up to `size`, so an empty text gives `size` zero bytes, as in the
// accessory-status case.
std::vector<BYTE> padded(std::string_view text, size_t size) {
  auto v = hex(text);
  v.resize(size, 0);
  return v;
}

// Each test gets a freshly built device whose NVM lives under the fixture's temporary root, so a
// block written by one test is not read back by another.
class Mk900Commands : public platform::testing::RootTest {
 protected:
  // device_ can call options() here because the RootTest base, and with it root_, is constructed
  // before any member.
  Mk900Commands() : device_(options()) {}
  Mk900Options options() {
    Mk900Options o;
    o.state_dir = root_.path() / "devsim";
    // With no warm-up the lamp reads as ready (01) at once; the lamp test sets its own 3000 ms.
    o.warm_up = std::chrono::milliseconds(0);
    return o;
  }
  Mk900 device_;
  // Receives parse_fault's message; the tests dereference the parsed fault without checking it.
  std::string error_;
};

struct BlockCase {
  const char* name;
  Cdb cdb;
  std::vector<BYTE> expected;
};

// Every block is read once on the same fresh device, so each expectation is the power-on content.
TEST_F(Mk900Commands, FixedBlocksMatchTheWireBytes) {
  const BlockCase cases[] = {
      {"inquiry 5", inquiry_cdb(5), hex("06 00 02 02 9B")},
      {"inquiry 160", inquiry_cdb(160), padded(kInquiry, 160)},
      {"nvm", read_cdb(0x69, 128), padded(kNvm, 128)},
      {"calibration format", read_cdb(0x60, 32),
       hex("1C 20 01 18 00 45 20 20 20 00 FA 00 FA 00 FA 00 04 00 04 00 04 20 00 FA 00 04 00 00 00 00 00 00")},
      {"raw-data format", read_cdb(0x70, 32),
       hex("1C 20 01 18 00 80 20 20 20 00 FA 00 FA 00 FA 00 04 00 04 00 04 20 00 FA 00 04 00 00 00 00 00 00")},
      {"firmware status", read_cdb(0x90, 8), hex("00 00 78 00 00 00 00 00")},
      {"flash info", read_cdb(0x6A, 40), padded("01 00 00 01 00 00", 40)},
      {"lamp", read_cdb(0xA0, 1), hex("01")},
      {"led", read_cdb(0xA1, 16, 0), padded("00 00 00 00 00 00 01", 16)},
      {"accessory status", read_cdb(0x64, 8), padded("", 8)},
      {"media check", Cdb{0x08, 0, 0, 0, 1}, hex("00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No data-out is passed, and x.data is the whole data-in phase, so a length mismatch fails the
    // comparison as well as a wrong byte.
    auto x = transact(device_, c.cdb);
    ASSERT_EQ(x.error, ERROR_SUCCESS);
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.data, c.expected);
  }
}

// `out` is the data-out sent with the command, `asc` the expected byte 12 of the sense.
struct RejectCase {
  const char* name;
  Cdb cdb;
  std::vector<BYTE> out;
  BYTE asc;
};

// Each refusal must be status 2 with fixed-format sense (0x70), key 0, additional length 24 (8 +
// 24 = 32 sense bytes), the case's ASC and ASCQ 0. Neighbouring accepted values: 256-byte gamma
// tables, channel 1 and shading qualifier 5 (SendsAreStoredAndLogged), and 32768-byte flash chunks
// (FlashDataAdvances...).
TEST_F(Mk900Commands, RefusedCommandsAnswerCheckConditionWithKeyZero) {
  const RejectCase cases[] = {
      {"unknown opcode", Cdb{0x55}, {}, 0x20},
      {"background raster", read_cdb(0x9B, 64), {}, 0x24},
      {"jpeg tables", read_cdb(0x8B, 128), {}, 0x24},
      {"gamma wrong length", send_cdb(0x81, 255, 0), std::vector<BYTE>(255), 0x24},
      {"gamma channel 3", send_cdb(0x81, 256, 3), std::vector<BYTE>(256), 0x24},
      {"shading dtq 6", send_cdb(0x82, 16, 6), std::vector<BYTE>(16), 0x24},
      {"nvm short", send_cdb(0x85, 127, 0x14), std::vector<BYTE>(127), 0x24},
      {"lamp value 2", send_cdb(0xA0, 1), hex("02"), 0x26},
      {"strip colour", send_cdb(0x97, 1), hex("00"), 0x24},
      {"image read without a page", read_cdb(0x00, 212), {}, 0x2C},
      {"scan without window", kScan, {}, 0x2C},
      {"flash chunk too long", read_cdb(0x6B, 32769), {}, 0x24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = transact(device_, c.cdb, c.out);
    ASSERT_EQ(x.error, ERROR_SUCCESS);
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.sense[0], 0x70);
    EXPECT_EQ(x.sense[2], 0x00);
    EXPECT_EQ(x.sense[7], 24);
    EXPECT_EQ(x.sense[12], c.asc);
    EXPECT_EQ(x.sense[13], 0);
    // The data phase still carries the asked length, zero-filled.
    EXPECT_TRUE(std::all_of(x.data.begin(), x.data.end(), [](BYTE b) { return b == 0; }));
  }
  // The sense is consumed: a second REQUEST SENSE reports nothing.
  auto again = transact(device_, Cdb{0x03, 0, 0, 0, 32});
  // transact already fetched the last refusal's sense, so this REQUEST SENSE (allocation 32) is
  // GOOD with ASC 0.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.data[12], 0);
}

// The data-out is an 8-byte header followed by the window descriptor, so descriptor byte n sits at
// offset 8 + n, as in halftone[8 + 28]. Each case changes one byte of a fresh valid window and
// must get ASC 0x26 rather than 0x24.
TEST_F(Mk900Commands, SetWindowValidation) {
  ASSERT_EQ(transact(device_, kSetWindow, line_art_window()).status, 0);
  struct Case {
    const char* name;
    size_t offset;  // data-out offset
    BYTE value;
  };
  const Case cases[] = {
      {"header byte", 2, 1},       {"descriptor length", 7, 0x46},
      {"window id", 8, 1},         {"x res 0", 11, 0},
      {"x res 601", 11, 0x59},     {"compression", 40, 1},
      {"vendor sp", 48, 0xFE},     {"vsp length", 49, 28},
      {"feeder source", 50, 0xD0}, {"line art with 8 bits", 34, 8},
      {"bytes per line 0", 54, 0}, {"image comp 3", 33, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = line_art_window();
    w[c.offset] = c.value;
    // Resolution is big-endian in bytes 10-11: 0x02 << 8 | 0x59 = 601, one past 600.
    if (std::string_view(c.name) == "x res 601") w[10] = 0x02;  // 0x0259
    // Bytes per line spans 53-54; both must be zero, since clearing only byte 54 leaves a nonzero
    // value.
    if (std::string_view(c.name) == "bytes per line 0") w[53] = 0;
    auto x = transact(device_, kSetWindow, w);
    EXPECT_EQ(x.status, 2);
    EXPECT_EQ(x.sense[2], 0);
    EXPECT_EQ(x.sense[12], 0x26);
  }
  // Halftone pattern index 3 is past the device's 2 + 1 patterns; 2 is error diffusion.
  auto halftone = make_window(200, 1, 1, 0x50, 212, 10);
  // Descriptor byte 28 is the halftone pattern index: 3 is refused, 2 (error diffusion) accepted.
  halftone[8 + 28] = 3;
  EXPECT_EQ(transact(device_, kSetWindow, halftone).status, 2);
  halftone[8 + 28] = 2;
  EXPECT_EQ(transact(device_, kSetWindow, halftone).status, 0);
  // Wrong data-out length.
  auto short_window = line_art_window();
  short_window.pop_back();
  // CDB byte 8 gives the shortened length 78, so the data-out agrees with the CDB and the refusal
  // comes from the window length itself.
  EXPECT_EQ(transact(device_, Cdb{0x24, 0, 0, 0, 0, 0, 0, 0, 78}, short_window).status, 2);
}

// b is bytes per line, n lines per page, block_lines lines per full READ and blocks the number of
// full READs; one last READ takes the rest. Line art: 212 × 308 = 65296 per read, 7 reads = 2156
// lines, rest 44 × 212 = 9328. Grey: 2548 × 102 = 259896, 32 reads, rest 36 lines. Colour: 7644 ×
// 34 = 259896, 97 reads, rest 2 lines.
TEST_F(Mk900Commands, ReadSequencesOfTheHostDeliverWholePages) {
  struct Job {
    const char* name;
    std::vector<BYTE> window;
    uint32_t b, n, block_lines, blocks;
  };
  const Job jobs[] = {
      {"line art 200", line_art_window(), 212, 2200, 308, 7},
      {"grey 300", make_window(300, 2, 8, 0x50, 2548, 3300), 2548, 3300, 102, 32},
      {"colour 300", make_window(300, 5, 8, 0x60, 7644, 3300), 7644, 3300, 34, 97},
  };
  uint32_t pages = 0;
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.name);
    ASSERT_TRUE(start_page(device_, job.window));
    ++pages;
    const uint32_t block = job.b * job.block_lines;
    for (uint32_t i = 0; i < job.blocks; ++i) {
      auto x = transact(device_, read_cdb(0x00, block));
      ASSERT_EQ(x.status, 0) << "read " << i;
    }
    const uint32_t rest = job.b * job.n - block * job.blocks;
    auto last = transact(device_, read_cdb(0x00, rest));
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.data.size(), rest);
    // The page is over: another image READ is out of sequence.
    EXPECT_EQ(transact(device_, read_cdb(0x00, job.b)).sense[12], 0x2C);
    // RELEASE returns the unit to ready so the next job's start_page can set a window and scan.
    EXPECT_EQ(transact(device_, kRelease).status, 0);
  }
  auto log = device_.command_log();
  auto first_read = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.opcode() == 0x28; });
  ASSERT_NE(first_read, log.end());
  // The host's first image READ carries 0x0A0D in bytes 4-5 and the big-endian length 0x00FF10 =
  // 65296 in bytes 6-8, the line-art block.
  EXPECT_EQ(first_read->cdb, (Cdb{0x28, 0, 0, 0, 0x0A, 0x0D, 0x00, 0xFF, 0x10, 0}));
  // FlatbedScanCount (NVM 12) counts the pages.
  EXPECT_EQ(device_.nvm()[15], pages);
}

TEST_F(Mk900Commands, ShortPageEndsWithValidCountOfThatRead) {
  // The fault ends the page after 3000 lines: 29 reads of 102 lines give 2958, so the 30th read
  // holds only 42 lines, 42 × 2548 = 107016 bytes.
  device_.add_fault(*parse_fault("short 3000", error_));
  ASSERT_TRUE(start_page(device_, make_window(300, 2, 8, 0x50, 2548, 3300)));
  for (int i = 0; i < 29; ++i) ASSERT_EQ(transact(device_, read_cdb(0x00, 259896)).status, 0);
  auto x = transact(device_, read_cdb(0x00, 259896));
  EXPECT_EQ(x.status, 2);
  // F0 is 0x70 with the valid bit; bytes 3-6 are big-endian 0x0001A208 = 107016, the bytes of that
  // read that carry image.
  EXPECT_EQ(std::vector<BYTE>(x.sense.begin(), x.sense.end()), padded("F0 00 00 00 01 A2 08 18 00 00 00 00 80 04", 32));
  ASSERT_EQ(x.data.size(), 259896u);
  // The data phase still runs to the asked 259896 bytes, zero past the valid count.
  EXPECT_TRUE(std::all_of(x.data.begin() + 107016, x.data.end(), [](BYTE b) { return b == 0; }));
  EXPECT_NE(x.data[107015], 0);  // chart page is white at the bottom margin
  EXPECT_EQ(transact(device_, read_cdb(0x00, 2548)).sense[12], 0x2C);
}

// 204 lines are exactly two reads of 102, so the second read is complete yet still ends with check
// condition, with a valid count equal to the whole 259896.
TEST_F(Mk900Commands, ShortPageEndingOnTheLastByteOfARead) {
  device_.add_fault(*parse_fault("short 204", error_));
  ASSERT_TRUE(start_page(device_, make_window(300, 2, 8, 0x50, 2548, 3300)));
  EXPECT_EQ(transact(device_, read_cdb(0x00, 259896)).status, 0);
  auto x = transact(device_, read_cdb(0x00, 259896));
  EXPECT_EQ(x.status, 2);
  EXPECT_EQ(x.sense[0], 0xF0);
  EXPECT_EQ((x.sense[3] << 24 | x.sense[4] << 16 | x.sense[5] << 8 | x.sense[6]), 259896);
}

TEST_F(Mk900Commands, CalibrationDataFollowsTheProfile) {
  auto dark = transact(device_, read_cdb(0x66, 172800));
  auto white = transact(device_, read_cdb(0x62, 172800));
  ASSERT_EQ(dark.status, 0);
  ASSERT_EQ(white.status, 0);
  // 172800 bytes are 24 repeats of 7200. Index 7233 gives c = 33, so dark 4 + 1 = 5 and white 220
  // + 1 = 221; 7199 and 7200 check the wrap.
  for (uint32_t k : {0u, 1u, 3u, 4u, 7199u, 7200u, 7233u, 172799u}) {
    const uint32_t c = k % 7200;
    EXPECT_EQ(dark.data[k], 4 + c % 4) << k;
    EXPECT_EQ(white.data[k], 220 + c % 32) << k;
  }
  // Type 0x71 answers with the same bytes as type 0x62.
  EXPECT_EQ(transact(device_, read_cdb(0x71, 172800)).data, white.data);
}

// Each 0x6B read of a type continues where the last one stopped, byte o holding o mod 256 up to
// 65536 and zero beyond. a covers 0-32767, b starts at 32768 and c at 65536.
TEST_F(Mk900Commands, FlashDataAdvancesPerTypeAndRestartsAfterInfo) {
  auto a = transact(device_, read_cdb(0x6B, 32768, 0x0A0D, 0));
  auto b = transact(device_, read_cdb(0x6B, 32768, 0x0A0D, 0));
  auto c = transact(device_, read_cdb(0x6B, 64, 0x0A0D, 0));
  EXPECT_EQ(a.data[1], 1);
  EXPECT_EQ(b.data[0], 0);                                                                // 32768 mod 256
  EXPECT_TRUE(std::all_of(c.data.begin(), c.data.end(), [](BYTE v) { return v == 0; }));  // past 65536
  // The answer is discarded; the read is made for its side effect of rewinding the flash position.
  transact(device_, read_cdb(0x6A, 40));
  EXPECT_EQ(transact(device_, read_cdb(0x6B, 4, 0x0A0D, 0)).data, hex("00 01 02 03"));
  EXPECT_EQ(transact(device_, read_cdb(0x6B, 4, 0x0A0D, 1)).data, hex("00 00 00 00"));  // type 1 has no flash
}

TEST_F(Mk900Commands, SendsAreStoredAndLogged) {
  std::vector<BYTE> table(256);
  // A reversed table, so channel 1's first entry reads back as 255.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(255 - i);
  EXPECT_EQ(transact(device_, send_cdb(0x81, 256, 1), table).status, 0);
  EXPECT_EQ(device_.gamma(1)[0], 255);
  std::vector<BYTE> shading(14400, 0x40);
  EXPECT_EQ(transact(device_, send_cdb(0x82, 14400, 0x05), shading).status, 0);
  EXPECT_EQ(device_.shading(5), shading);
  // The first data byte of SEND 0xA4 sets the LED, which READ 0xA1 reports at byte 6.
  EXPECT_EQ(transact(device_, send_cdb(0xA4, 8), hex("07 00 00 00 00 00 00 00")).status, 0);
  EXPECT_EQ(transact(device_, read_cdb(0xA1, 16, 0)).data[6], 7);
  EXPECT_EQ(transact(device_, send_cdb(0x93, 16), hex("02 58 64 64 64 00 00 00 04 00 01 05 00 00 00 00")).status, 0);
  EXPECT_EQ(transact(device_, send_cdb(0x88, 8), hex("00 00 80 00 10 00 00 00")).status, 0);

  auto log = device_.command_log();
  ASSERT_FALSE(log.empty());
  const auto& gamma = log.front();
  // The data type 0x81 is at byte 2, the qualifier (channel 1) at byte 5, and the big-endian
  // length 0x000100 = 256 at bytes 6-8.
  EXPECT_EQ(gamma.cdb, (Cdb{0x2A, 0, 0x81, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(gamma.dtq(), 1);
  EXPECT_EQ(gamma.data_out, table);
  EXPECT_EQ(gamma.status, 0);
}

TEST_F(Mk900Commands, LampWarmsUpAndPowerSaveTurnsItOff) {
  device_.set_warm_up(std::chrono::milliseconds(3000));
  EXPECT_EQ(transact(device_, send_cdb(0xA0, 1), hex("00")).status, 0);
  EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("00"));
  EXPECT_EQ(transact(device_, send_cdb(0xA0, 1), hex("01")).status, 0);
  // READ 0xA0 reports 00 off, 02 warming and 01 ready; the clock must advance the full 3000 ms
  // before ready.
  EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("02"));
  device_.advance_clock(std::chrono::milliseconds(3000));
  EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("01"));

  // PowerSavingTime 15 minutes (NVM 70): idle for 15 minutes switches the lamp off.
  device_.advance_clock(std::chrono::minutes(14));
  EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("01"));
  // 14 minutes stay below the 15-minute limit from NVM 70-71; 15 more put the idle time past it.
  device_.advance_clock(std::chrono::minutes(15));
  EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("00"));

  // SEND 0xA2 moves the time into the NVM; 0 means never.
  EXPECT_EQ(transact(device_, send_cdb(0xA2, 2), hex("00 00")).status, 0);
  EXPECT_EQ(device_.nvm()[70], 0);
  EXPECT_EQ(device_.nvm()[71], 0);
  // The lamp was switched off above, so it is lit again before the 100-hour idle.
  device_.set_lamp(LampState::ready);
  device_.advance_clock(std::chrono::hours(100));
  EXPECT_EQ(transact(device_, read_cdb(0xA0, 1)).data, hex("01"));

  // SCAN lights a lamp that is off.
  device_.set_lamp(LampState::off);
  ASSERT_TRUE(start_page(device_, line_art_window()));
  EXPECT_EQ(device_.lamp(), LampState::ready);
}

TEST_F(Mk900Commands, StateMachineFollowsWindowReserveScanRelease) {
  // No window: only SCAN and image READ are refused (with zero data at the full length).
  EXPECT_EQ(transact(device_, kReserve).status, 0);
  EXPECT_EQ(transact(device_, kRelease).status, 0);
  EXPECT_EQ(transact(device_, kScan).sense[12], 0x2C);
  auto no_page = transact(device_, read_cdb(0x00, 212));
  EXPECT_EQ(no_page.sense[12], 0x2C);
  EXPECT_EQ(no_page.data, std::vector<BYTE>(212));

  // A SCAN without RESERVE (flag 0x40 like 0x80) is accepted and noted in the log.
  ASSERT_EQ(transact(device_, kSetWindow, line_art_window()).status, 0);
  // Control byte 5 is 0x40 here; the kScan form is accepted the same way.
  EXPECT_EQ(transact(device_, Cdb{0x1B, 0, 0, 0, 0, 0x40}).status, 0);
  EXPECT_EQ(device_.command_log().back().note, "scan without reserve");
  EXPECT_NE(device_.control("log").find("note scan without reserve"), std::string::npos);
  // While scanning: SET WINDOW and SCAN are refused, RESERVE (any control byte) is GOOD.
  EXPECT_EQ(transact(device_, kSetWindow, line_art_window()).sense[12], 0x2C);
  EXPECT_EQ(transact(device_, kScan).sense[12], 0x2C);
  EXPECT_EQ(transact(device_, Cdb{0x16, 0, 0, 0, 0, 2}).status, 0);
  EXPECT_EQ(transact(device_, read_cdb(0x00, 212 * 10)).status, 0);
  // RELEASE (any control byte) cancels: the rest of the page is gone.
  EXPECT_EQ(transact(device_, Cdb{0x17, 0, 0, 0, 0, 1}).status, 0);
  EXPECT_EQ(transact(device_, read_cdb(0x00, 212)).sense[12], 0x2C);
  // The window stays; RESERVE and SCAN start the next page, and a RELEASE right after SCAN is GOOD.
  EXPECT_EQ(transact(device_, kReserve).status, 0);
  EXPECT_EQ(transact(device_, kScan).status, 0);
  EXPECT_TRUE(device_.command_log().back().note.empty());
  EXPECT_EQ(transact(device_, Cdb{0x17, 0, 0, 0, 0, 2}).status, 0);
  EXPECT_EQ(transact(device_, kScan).status, 0);  // READY again after RELEASE
}

// The model assembles one 10-byte CDB from a 3-byte write and a 7-byte write.
TEST_F(Mk900Commands, SplitAndCombinedBulkWritesFrameTheSameCommand) {
  auto h = device_.open();
  ASSERT_TRUE(h);
  const Cdb nvm = read_cdb(0x69, 128);
  ASSERT_EQ(h->bulk_write(std::span(nvm).first(3)), ERROR_SUCCESS);
  ASSERT_EQ(h->bulk_write(std::span(nvm).subspan(3)), ERROR_SUCCESS);
  std::array<BYTE, 200> buf{};
  size_t got = 0;
  ASSERT_EQ(h->bulk_read(buf, got, std::chrono::milliseconds(1000)), ERROR_SUCCESS);
  // The buffer has room for 200, yet the read stops at 128: the data phase ends its transfer and
  // the status byte comes by itself in the next read.
  EXPECT_EQ(got, 128u);  // the data phase ends its transfer
  ASSERT_EQ(h->bulk_read(buf, got, std::chrono::milliseconds(1000)), ERROR_SUCCESS);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buf[0], 0);
  // Nothing more is queued.
  EXPECT_EQ(h->bulk_read(buf, got, std::chrono::milliseconds(20)), ERROR_SEM_TIMEOUT);

  // CDB and data-out in one write.
  std::vector<BYTE> both{0x2A, 0, 0xA4, 0, 0, 0, 0, 0, 8, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(h->bulk_write(both), ERROR_SUCCESS);
  ASSERT_EQ(h->bulk_read(buf, got, std::chrono::milliseconds(1000)), ERROR_SUCCESS);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(device_.led(), 5);
}

}  // namespace
}  // namespace devsim::testing
