// Shading calibration before a page, raw sensor data, raw-data control and
// the flash RAM reads, against the MK900 model: command sequences from its
// command log, uploaded tables checked by the model itself (a wrong entry
// leaves a note on the SEND's record), and the numeric routines.
#include <cstring>
#include <string>
#include <vector>

#include "cmddriver/calibration.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "platform/registry.h"

namespace {

using cmddriver::testing::data_length;
using cmddriver::testing::is_command;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;
using Cdb = std::array<BYTE, 10>;

// ---- Numeric routines -------------------------------------------------------

TEST(CalibrationNumerics, TrimmedMeanDropsAnEighthAtEachEnd) {
  // Each case pairs a sample list with the mean TrimmedMean must return; results are truncated
  // integer means, e.g. the seven samples sum to 121, and 121 / 7 gives 17.
  struct Case {
    std::vector<BYTE> samples;
    DWORD mean;
  };
  const Case cases[] = {
      {{8, 7, 6, 5, 4, 3, 2, 1}, 4},                // 1 and 8 dropped: 27 / 6
      {{0, 255, 255, 255, 255, 255, 255, 0}, 212},  // one 0 and one 255 dropped: 1275 / 6
      {{1, 2, 3, 4, 5, 6, 100}, 17},                // fewer than eight: nothing dropped
      {{9}, 9},
      {std::vector<BYTE>(16, 200), 200},
  };
  for (const Case& c : cases) {
    // The case is copied into a local vector so TrimmedMean gets a writable buffer while the case
    // table stays const.
    std::vector<BYTE> samples = c.samples;
    EXPECT_EQ(cmddriver::TrimmedMean(samples.data(), static_cast<DWORD>(samples.size())), c.mean) << samples.size();
  }
}

// Gains are fixed point with 16384 as 1.0, as the 125 case (exactly 2.0) shows. The cases show the
// range: at least 16384, at most 65535, with the quotient truncated.
TEST(CalibrationNumerics, ShadingGainIsLimitedToItsRange) {
  struct Case {
    DWORD target;
    WORD white;
    WORD gain;
  };
  const Case cases[] = {
      {200, 1, 65535},       // 3276800 limited
      {200, 0, 65535},       // white − dark of 0 counts as 1
      {250, 251, 16384},     // brighter than the target: gain 1.0
      {250, 221, 18533},     // 250 × 16384 / 221
      {250, 125, 32768},     // exactly 2.0
      {250, 0xFFFE, 16384},  // dark above white wraps to a large white
  };
  // 250 × 16384 = 4096000, and 4096000 / 221 is 18533.9, so the expected 18533 shows truncation
  // rather than rounding.
  for (const Case& c : cases) EXPECT_EQ(cmddriver::ShadingGain(c.target, c.white), c.gain) << c.white;
}

// From these values, the 16-bit coefficient is sign and magnitude: 0x1000 marks a negative value
// and the magnitude is in 1/1024 steps, truncated. 1.5 × 1024 = 1536 = 0x0600; 0.2989 × 1024 =
// 306.07 gives 306; 3.999 × 1024 = 4094.98 gives 4094 = 0x0C00 | 1022.
TEST(CalibrationNumerics, CoefficientsAndSixteenBitSamples) {
  EXPECT_EQ(cmddriver::CoefToFixed16(1.5), 0x0600);
  EXPECT_EQ(cmddriver::CoefToFixed16(-0.25), 0x1100);
  EXPECT_EQ(cmddriver::CoefToFixed16(-1.5), 0x1600);
  EXPECT_EQ(cmddriver::CoefToFixed16(0.2989), 306);
  EXPECT_EQ(cmddriver::CoefToFixed16(3.999), 0x0C00 | 1022);

  const WORD samples[] = {0x12AB, 0xFF00, 0x00FF};
  BYTE out[4] = {0, 0, 0, 0x5A};
  // The length is in input bytes (6), so three samples produce three output bytes. Each is the
  // sample's high byte, as 0x12AB becomes 0x12. out[3] is a sentinel that must survive.
  cmddriver::Convert16To8Bit(samples, out, sizeof(samples));
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(out[3], 0x5A);  // nothing past the input
}

TEST(CalibrationNumerics, DumpHeaderDescribesTheData) {
  cmddriver::CaliFormat f{};
  f.pixelPerLine = 30000;
  f.bytesPerChannel = 2;
  const cmddriver::CaliDumpHeader h = cmddriver::MakeCaliDumpHeader(f, 8, 1000, 0x45, true);
  // Reads a little-endian value of `bytes` bytes starting at header offset `at`.
  auto le = [&h](size_t at, size_t bytes) {
    DWORD v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= DWORD{h[at + i]} << (8 * i);
    return v;
  };
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "CALI");
  EXPECT_EQ(le(4, 2), 3u);
  EXPECT_EQ(le(6, 2), 16u);
  EXPECT_EQ(le(8, 2), 8u);
  EXPECT_EQ(le(10, 2), 30000u);
  // 90000 (three times 30000 pixels) does not fit in 16 bits: the low word 24464 sits at offset 12
  // and the high word 1 at offset 33.
  EXPECT_EQ(le(12, 2) | le(33, 2) << 16, 90000u);  // samples per line, grey tripled
  // 60000 equals 30000 pixels × 2 bytes per channel.
  EXPECT_EQ(le(14, 2), 60000u);
  EXPECT_EQ(le(16, 4), 3000u);  // grey data written three times
  EXPECT_EQ(le(20, 4), 0u);     // no ability for grey
}

// ---- Calibration before a page ----------------------------------------------

constexpr WORD kSide = 64;

// The READ(10) block as the driver builds it: opcode 0x28, data type in byte 2, fixed bytes 0x0A
// 0x0D in bytes 4 and 5, and a 24-bit big-endian length in bytes 6 to 8. For example, 172800 =
// 0x02A300 gives 0x02, 0xA3, 0x00.
Cdb read_cdb(BYTE type, DWORD length) {
  return {0x28, 0, type, 0, 0x0A, 0x0D, BYTE(length >> 16), BYTE(length >> 8), BYTE(length), 0};
}
// The SEND(10) counterpart carries the 16-bit data type qualifier big-endian in bytes 4 and 5
// instead of the fixed pair.
Cdb send_cdb(BYTE type, WORD dtq, DWORD length) {
  return {0x2A, 0, type, 0, BYTE(dtq >> 8), BYTE(dtq), BYTE(length >> 16), BYTE(length >> 8), BYTE(length), 0};
}

class CalibrationTest : public ScannerTest {
 protected:
  // Scans one flatbed page to its end; false when a step or a read failed.
  bool scan_page(BYTE mode, BYTE bits) {
    // No scan method is set, so the page uses the builder's default method.
    ScanParam p = ScanParamBuilder().mode(mode).bits(bits).area(kSide, kSide, 300).build();
    // The && short-circuits, so StartScan is skipped when SetScanParameter fails and no read is
    // tried.
    bool ok = SetScanParameter(&p) && StartScan();
    std::vector<BYTE> buffer(65536);
    // The loop stops on status bit 0x02, once bit 0x01 is clear, or after 100 reads, so a page
    // that never ends cannot hang the test.
    for (int reads = 0; ok && reads < 100; ++reads) {
      ReadScanEx2Param r{};
      r.dwSize = sizeof(r);
      r.pBuffer = buffer.data();
      r.dwRequest = static_cast<DWORD>(buffer.size());
      ok = ReadScanEx2(&r) != FALSE;
      if ((r.byStatus & 0x02) || !(r.byStatus & 0x01)) break;
    }
    // StopScan and EndScanJob can set gErrorCode themselves, so the page's own error is saved and
    // restored for the callers' checks.
    const DWORD error = gErrorCode;
    StopScan();
    EndScanJob();
    gErrorCode = error;
    return ok;
  }

  // The command blocks the device saw from SET WINDOW (excluded) up to RESERVE (excluded).
  std::vector<Cdb> pre_scan_commands() {
    std::vector<Cdb> cdbs;
    bool in = false;
    for (const auto& r : commands()) {
      // The break comes before the push, so RESERVE UNIT is left out.
      if (r.opcode() == SCSI_RESERVE_UNIT) break;
      if (in) cdbs.push_back(r.cdb);
      // The flag is raised only after the push test, so SET WINDOW itself is left out and only the
      // commands after it are collected.
      if (r.opcode() == SCSI_SET_WINDOW) in = true;
    }
    return cdbs;
  }

  // Every shading upload was GOOD and matched the model's own expectation.
  void expect_tables_accepted() {
    int uploads = 0;
    for (const auto& r : commands()) {
      if (!is_command(r, SCSI_SEND10, kDataTypeShading)) continue;
      ++uploads;
      // Status 0 is GOOD. An empty note means the model's own table check found no wrong entry.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.note, "") << "dtq " << r.dtq();
    }
    // Requires at least one upload, so a run that sent no shading tables cannot pass.
    EXPECT_GT(uploads, 0);
  }

  // A stock profile with one byte of the calibration-format reply changed.
  static devsim::Mk900Profile profile_with(BYTE offset, BYTE value) {
    devsim::Mk900Profile profile = devsim::Mk900Profile::mk900();
    profile.calibration_format[offset] = value;
    return profile;
  }
};

// start() runs once, so both modes use the same driver session. Colour reads three channels and
// sends six shading tables and three gamma tables; grey reads one channel and sends only
// qualifiers 5 and 2 and gamma 1.
TEST_F(CalibrationTest, ColourAndGreyPagesCalibrateWithTheDeviceSequence) {
  start();
  struct Case {
    BYTE mode;
    BYTE bits;
    std::vector<Cdb> expected;
  };
  const Case cases[] = {
      {kScanModeColor,
       24,
       {read_cdb(kDataTypeCaliFormat, 32), read_cdb(kDataTypeCaliDark, 172800),
        read_cdb(kDataTypeCaliThreeChannels, 172800), send_cdb(kDataTypeShading, 3, 14400),
        send_cdb(kDataTypeShading, 4, 14400), send_cdb(kDataTypeShading, 5, 14400),
        send_cdb(kDataTypeShading, 0, 14400), send_cdb(kDataTypeShading, 1, 14400),
        send_cdb(kDataTypeShading, 2, 14400), send_cdb(kDataTypeGamma, 0, 256), send_cdb(kDataTypeGamma, 1, 256),
        send_cdb(kDataTypeGamma, 2, 256)}},
      {kScanModeGray,
       8,
       {read_cdb(kDataTypeCaliFormat, 32), read_cdb(kDataTypeCaliDark, 172800),
        read_cdb(kDataTypeCaliOneChannel, 172800), send_cdb(kDataTypeShading, 5, 14400),
        send_cdb(kDataTypeShading, 2, 14400), send_cdb(kDataTypeGamma, 1, 256)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    // Clearing the log gives each case only its own commands in pre_scan_commands.
    model().clear_log();
    ASSERT_TRUE(scan_page(c.mode, c.bits)) << gErrorCode;
    EXPECT_EQ(pre_scan_commands(), c.expected);
    expect_tables_accepted();
  }
}

TEST_F(CalibrationTest, TableLayoutsAndSampleSizesUploadWhatTheDeviceExpects) {
  struct Case {
    const char* name;
    BYTE ability1;
    BYTE bytesPerChannel;
    std::vector<WORD> dtqs;  // colour uploads in order
  };
  const Case cases[] = {
      // Per-channel tables named together with interleaved tables: planes are kept.
      {"planes, per channel and interleaved", 0x55, 1, {3, 4, 5, 0, 1, 2}},
      {"interleaved data, per channel", 0x05, 1, {3, 4, 5, 0, 1, 2}},
      {"planes data, interleaved table", 0x54, 1, {5, 0x12}},
      {"no dark pass", 0x41, 1, {0, 1, 2}},
      {"16-bit samples", 0x45, 2, {3, 4, 5, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte 5 of the calibration format holds the ability bits under test and byte 2 the bytes per
    // channel.
    devsim::Mk900Profile profile = profile_with(5, c.ability1);
    profile.calibration_format[2] = c.bytesPerChannel;
    start(profile);
    ASSERT_TRUE(scan_page(kScanModeColor, 24)) << gErrorCode;
    std::vector<WORD> dtqs;
    for (const auto& r : commands()) {
      if (is_command(r, SCSI_SEND10, kDataTypeShading)) dtqs.push_back(r.dtq());
    }
    EXPECT_EQ(dtqs, c.dtqs);
    expect_tables_accepted();
    // Each case starts its own driver with a new profile, so the previous one is shut down here.
    TerminateDriver();
  }
}

TEST_F(CalibrationTest, DarkEqualToWhiteGivesTheLargestGain) {
  devsim::Mk900Profile profile = devsim::Mk900Profile::mk900();
  // dark − target (4) = white + 1 in every column: white − dark is 0.
  profile.white_base = 100;
  profile.dark_base = 105;
  // With equal periods the dark-minus-white difference is the same in every column, so every gain
  // takes the limited case.
  profile.dark_period = profile.white_period;
  start(profile);
  ASSERT_TRUE(scan_page(kScanModeColor, 24)) << gErrorCode;
  expect_tables_accepted();
  // A gain of 65535 is 0xFFFF, so every byte of each 14400-byte white table is 0xFF.
  for (WORD dtq : {0, 1, 2}) EXPECT_EQ(model().shading(dtq), std::vector<BYTE>(14400, 0xFF)) << dtq;
}

TEST_F(CalibrationTest, FormatWithoutHostCalibrationSkipsTheReadsAndUploads) {
  start(profile_with(4, 3));
  ASSERT_TRUE(scan_page(kScanModeColor, 24)) << gErrorCode;
  const std::vector<Cdb> cdbs = pre_scan_commands();
  ASSERT_FALSE(cdbs.empty());
  EXPECT_EQ(cdbs.front(), read_cdb(kDataTypeCaliFormat, 32));
  for (const Cdb& cdb : cdbs) EXPECT_NE(cdb[2], 0x82);
  // A READ opcode is allowed only with data type 0x60; together with the check on the first block,
  // no other data read happens before the scan.
  for (const Cdb& cdb : cdbs) EXPECT_TRUE(cdb[0] != 0x28 || cdb[2] == 0x60);
}

TEST_F(CalibrationTest, CalibrationReadFaultFailsThePageAtCalibration) {
  start();
  // One READ data type fails per pass; clear_faults keeps faults from earlier passes out.
  for (BYTE type : {0x60, 0x66, 0x62}) {
    SCOPED_TRACE(int(type));
    devsim::Fault fault;
    fault.opcode = SCSI_READ10;
    fault.data_type = type;
    fault.key = 0x04;
    fault.asc = 0x44;
    model().clear_faults();
    model().add_fault(fault);
    model().clear_log();
    EXPECT_FALSE(scan_page(kScanModeColor, 24));
    EXPECT_EQ(gErrorCode, kErrScsiRequest);
    for (const auto& r : commands()) {
      EXPECT_FALSE(is_command(r, SCSI_SEND10, kDataTypeShading));
      // The failure must stop the page before any shading upload and before SCAN.
      EXPECT_NE(r.opcode(), SCSI_SCAN);  // no SCAN
    }
  }
  // The debug log accumulates across passes, so its calibration trace line is checked once, after
  // all cases.
  EXPECT_NE(log_text().find("DoDriverJob.DoCalibration pImageHeader["), std::string::npos);
}

TEST_F(CalibrationTest, FormatsWithoutSamplesAreRejected) {
  struct Case {
    const char* name;
    BYTE offset;
    BYTE value;
    BYTE mode;
    BYTE bits;
  };
  const Case cases[] = {
      {"colour, LineCount 2", 3, 2, kScanModeColor, 24},
      {"grey, LineCount 0", 3, 0, kScanModeGray, 8},
      {"no pixels", 0, 0, kScanModeGray, 8},  // both bytes of pixelPerLine cleared
      {"bytesPerChannel 3", 2, 3, kScanModeColor, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Mk900Profile profile = profile_with(c.offset, c.value);
    // pixelPerLine spans bytes 0 and 1, so the second byte is cleared too to make it zero.
    if (c.offset == 0) profile.calibration_format[1] = 0;
    start(profile);
    EXPECT_FALSE(scan_page(c.mode, c.bits));
    EXPECT_EQ(gErrorCode, kErrNotSupported);
    for (const auto& r : commands())
      EXPECT_TRUE(r.opcode() != SCSI_READ10 || r.data_type() == kDataTypeCaliFormat || r.data_type() == kDataTypeLamp);
    TerminateDriver();
  }
}

TEST_F(CalibrationTest, DebugLevelEightDumpsTheCalibrationData) {
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, cmddriver::kDebugSettingsKey), ERROR_SUCCESS);
  ASSERT_EQ(key.set_dword("DEBUGLEVEL", 8), ERROR_SUCCESS);
  // The log is destroyed and recreated after DEBUGLEVEL is written, so the new level is read;
  // reversing the order would leave the old level in force.
  DestroyDebugLog();
  EnsureDebugLog();
  start();
  ASSERT_TRUE(scan_page(kScanModeGray, 8)) << gErrorCode;
  RawInfo info{};
  // GetRawDataInfo runs after the page; the expected dumps include the PRNU file.
  ASSERT_TRUE(GetRawDataInfo(&info)) << gErrorCode;
  // Grey data and tables are written three times after the 44-byte header.
  const std::filesystem::path folder = root_.path() / "log";
  const struct {
    const char* name;
    uintmax_t size;
  } dumps[] = {{"DarkCalibRaw_7200x24.raw", 44 + 3 * 172800},
               {"CalibRaw_7200x24.raw", 44 + 3 * 172800},
               {"DarkGrayShading.raw", 44 + 3 * 14400},
               {"GrayShading.raw", 44 + 3 * 14400},
               {"PRNURaw_7200x8.dat", 44 + 172800}};
  for (const auto& d : dumps) {
    ASSERT_TRUE(std::filesystem::exists(folder / d.name)) << d.name;
    EXPECT_EQ(std::filesystem::file_size(folder / d.name), d.size) << d.name;
  }
}

// ---- Raw data, raw-data control, flash RAM ---------------------------------

TEST_F(CalibrationTest, RawDataInfoFindsTheExtremesOfTheModelsSamples) {
  struct Case {
    const char* name;
    BYTE bytesPerChannel;
    WORD firstPixel;
    WORD max, min, maxIndex, minIndex;
  };
  // Raw samples: 220 + (pixel mod 32) in each plane; from pixel 120 the first
  // 251 is at 127 and the first 220 at 128.
  const Case cases[] = {
      {"device start", 1, 120, 251, 220, 127, 128},
      {"start beyond the line", 1, 7200, 251, 220, 223, 224},  // start 200
      {"16-bit averages", 2, 120, 251 << 8, 220 << 8, 127, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Mk900Profile profile = devsim::Mk900Profile::mk900();
    // Both the calibration format and the raw-data format get the same bytes per channel, so the
    // 16-bit case holds in both.
    profile.calibration_format[2] = profile.raw_data_format[2] = c.bytesPerChannel;
    // The first pixel goes big-endian into bytes 1 and 2 of the firmware status reply.
    profile.firmware_status[1] = static_cast<BYTE>(c.firstPixel >> 8);
    profile.firmware_status[2] = static_cast<BYTE>(c.firstPixel);
    start(profile);
    RawInfo info{};
    info.PRNUMethod = 2;
    ASSERT_TRUE(GetRawDataInfo(&info)) << gErrorCode;
    EXPECT_EQ(info.Ability1, 3u);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(info.max[ch], c.max);
      EXPECT_EQ(info.min[ch], c.min);
      EXPECT_EQ(info.ave[ch], 0);
      EXPECT_EQ(info.maxIndex[ch], c.maxIndex);
      EXPECT_EQ(info.minIndex[ch], c.minIndex);
    }
    const auto log = commands();
    // GetRawDataInfo issues exactly four commands: the raw-control SEND, then READs of the raw
    // format, the firmware status and the raw data. The data length grows with bytes per channel.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].cdb, send_cdb(kDataTypeRawControl, 0, 16));
    EXPECT_EQ(log[0].data_out, (std::vector<BYTE>{0x02, 0x58, 100, 100, 100, 0, 0, 0, 4, 0, 1, 5, 0, 0, 0, 0}));
    EXPECT_EQ(log[1].cdb, read_cdb(kDataTypeRawFormat, 32));
    EXPECT_EQ(log[2].cdb, read_cdb(kDataTypeFirmwareStatus, 8));
    EXPECT_EQ(log[3].cdb, read_cdb(kDataTypeRawData, 172800u * c.bytesPerChannel));
    TerminateDriver();
  }
}

TEST_F(CalibrationTest, RawDataInfoRejectsFormatsItCannotAverage) {
  struct Case {
    const char* name;
    BYTE offset;
    BYTE value;
    bool reads_data;
  };
  // LineCount 2 is rejected before the data READ; bytes per channel 3 is rejected only after the
  // data was read.
  const Case cases[] = {{"LineCount 2", 3, 2, false}, {"bytesPerChannel 3", 2, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Mk900Profile profile = devsim::Mk900Profile::mk900();
    profile.raw_data_format[c.offset] = c.value;
    start(profile);
    RawInfo info{};
    EXPECT_FALSE(GetRawDataInfo(&info));
    EXPECT_EQ(gErrorCode, kErrNotSupported);
    const auto log = commands();
    EXPECT_EQ(
        std::any_of(log.begin(), log.end(), [](const auto& r) { return is_command(r, SCSI_READ10, kDataTypeRawData); }),
        c.reads_data);
    TerminateDriver();
  }
}

TEST_F(CalibrationTest, ShadingCalibrationSendsTheStoredControlAndTheCarriageSteps) {
  start();
  // Before any control record, the blocks are zero apart from the status.
  ASSERT_TRUE(ShadingCalibration(1)) << gErrorCode;
  RawDataControl control{};
  control.resolution = 300;
  control.rExposure = 10;
  control.gExposure = 20;
  control.bExposure = 30;
  control.rGain = 1;
  control.gGain = 2;
  control.bGain = 3;
  // 70000 = 0x011170. The block sends this magnitude big-endian in bytes 2 to 4, with 0x80 ORed
  // into the high byte for the sign: 0x01 | 0x80 = 0x81.
  control.carriageSteps = -70000;  // magnitude 0x011170
  control.lenseSteps = 99;
  control.RawDataMode = 7;
  ASSERT_TRUE(SendRawDataControl(&control));
  ASSERT_TRUE(ShadingCalibration(9)) << gErrorCode;
  control.carriageSteps = 0x123456;
  ASSERT_TRUE(SendRawDataControl(&control));
  ASSERT_TRUE(ShadingCalibration(0)) << gErrorCode;

  const auto log = commands();
  ASSERT_EQ(log.size(), 6u);
  using Bytes = std::vector<BYTE>;
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(log[i].cdb, send_cdb(kDataTypeRawControl, 0x0A0D, 16));
    EXPECT_EQ(log[i + 1].cdb, send_cdb(kDataTypeOpticalUnit, 0, 8));
  }
  EXPECT_EQ(log[0].data_out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[1].data_out, Bytes(8, 0));
  // 0x012C is 300 big-endian. Byte 8 holds RawDataMode 7 and byte 9 the ShadingCalibration
  // argument, which is 1 in the first block and 9 here.
  EXPECT_EQ(log[2].data_out, (Bytes{0x01, 0x2C, 10, 20, 30, 1, 2, 3, 7, 9, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[3].data_out, (Bytes{0, 0, 0x81, 0x11, 0x70, 0, 0, 0}));
  // The positive 0x123456 goes out as plain big-endian bytes with no sign bit.
  EXPECT_EQ(log[5].data_out, (Bytes{0, 0, 0x12, 0x34, 0x56, 0, 0, 0}));
}

TEST_F(CalibrationTest, FlashInformationAndDataReadBackTheModelsFlash) {
  start();
  FlashRAMInfo info{};
  ASSERT_TRUE(ReadFlashRAMInfo(&info)) << gErrorCode;
  EXPECT_EQ(info.Ability1, 4);
  EXPECT_EQ(info.BytesPerUnit, 1);  // the raw-data format's bytes per channel
  DWORD sizes[8];
  std::memcpy(sizes, info.FlashRamSize, sizeof(sizes));  // the record is byte-packed
  EXPECT_EQ(sizes[0], 65536u);
  EXPECT_EQ(sizes[1], 0u);
  EXPECT_EQ(sizes[2], 7200u * 3);

  // The buffer is 64 bytes longer than the 65536-byte flash, and 0xEE shows which bytes were
  // written.
  std::vector<BYTE> data(65600, 0xEE);
  ASSERT_TRUE(ReadFlashRAMData(data.data(), static_cast<DWORD>(data.size()), 0)) << gErrorCode;
  for (size_t p = 0; p < data.size(); ++p) {
    // Bytes past the flash size come back as 0, not the 0xEE fill.
    ASSERT_EQ(data[p], p < 65536 ? p % 256 : 0) << p;
  }
  // A zero length succeeds without device traffic; the log count of five confirms it.
  ASSERT_TRUE(ReadFlashRAMData(data.data(), 0, 0));

  const auto log = commands();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].cdb, read_cdb(kDataTypeFlashInfo, 40));
  EXPECT_EQ(log[1].cdb, read_cdb(kDataTypeRawFormat, 32));
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(log[i].cdb[3], 0);  // flash type in Reserved
  // The 65600-byte request is split into READs of 32768, 32768 and 64 bytes. The last READ still
  // covers the 64 bytes past the flash.
  EXPECT_EQ(data_length(log[2]), 32768u);
  EXPECT_EQ(data_length(log[3]), 32768u);
  EXPECT_EQ(data_length(log[4]), 64u);
}

TEST_F(CalibrationTest, FlashInformationKeepsItsDerivedFieldsWhenTheReadFails) {
  start();
  devsim::Fault fault;
  fault.opcode = SCSI_READ10;
  fault.data_type = kDataTypeFlashInfo;
  fault.key = 0x04;
  fault.asc = 0x44;
  model().add_fault(fault);
  FlashRAMInfo info{};
  // The 0x77 fill shows which fields the failing call still writes.
  std::memset(&info, 0x77, sizeof(info));
  EXPECT_FALSE(ReadFlashRAMInfo(&info));
  EXPECT_EQ(gErrorCode, kErrScsiRequest);
  // Ability1, BytesPerUnit and FlashRamSize[2] are filled in despite the failed READ. With the raw
  // format never read, the values that depend on it come out 0.
  EXPECT_EQ(info.Ability1, 4);
  EXPECT_EQ(info.BytesPerUnit, 0);
  const DWORD size2 = info.FlashRamSize[2];
  EXPECT_EQ(size2, 0u);
  const auto log = commands();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(is_command(log.front(), SCSI_READ10, kDataTypeFlashInfo));
  for (const auto& r : log) EXPECT_FALSE(is_command(r, SCSI_READ10, kDataTypeRawFormat));
}

}  // namespace
