// CPRNUScanner's statistics against the family-2 unit's raw calibration
// data, its format and firmware status set through the unit's controls: the
// values computed here from the emulator's own data for both layouts, the
// pixel window's cases, the refusals, and the access control around the
// device reads.
#include <cstdio>
#include <string>

#include "cmddriver/data_types.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kUntouched = 0xABCD;

// The statistics of the unit's data over pixels [start, end), computed from
// the samples the emulator hands out.
RawInfo expected_stats(const std::vector<BYTE>& data, unsigned ppl, unsigned bpc, unsigned rows, bool planes, int start,
                       int end) {
  RawInfo info{};
  for (int c = 0; c < 3; ++c) {
    info.min[c] = 0xFFFF;
    info.maxIndex[c] = info.minIndex[c] = kUntouched;
  }
  auto sample = [&](unsigned row, unsigned channel, unsigned x) {
    const size_t k = size_t{row} * 3 * ppl + (planes ? channel * ppl + x : 3 * x + channel);
    return bpc == 2 ? unsigned(data[2 * k] << 8 | data[2 * k + 1]) : unsigned(data[k]);
  };
  for (int x = start; x < end; ++x) {
    for (unsigned c = 0; c < 3; ++c) {
      unsigned sum = 0;
      for (unsigned row = 0; row < rows; ++row) sum += sample(row, c, x);
      const WORD value = static_cast<WORD>(sum / rows);
      if (value > info.max[c]) info.max[c] = value, info.maxIndex[c] = static_cast<WORD>(x);
      if (value < info.min[c]) info.min[c] = value, info.minIndex[c] = static_cast<WORD>(x);
    }
  }
  return info;
}

class DriverFamilyPrnu : public VariantTest {
 protected:
  RawInfo run(BOOL& result) {
    RawInfo info{};
    for (int c = 0; c < 3; ++c) info.maxIndex[c] = info.minIndex[c] = kUntouched;
    info.PRNUMethod = 1;
    result = GetRawDataInfo(&info);
    return info;
  }
};

TEST_F(DriverFamilyPrnu, StatisticsOfTheAveragedRowsInsideTheWindow) {
  struct Case {
    const char* name;
    const char* profile;
    const char* calformat;  // null: the unit's own (5000 pixels, 1 byte, 2 rows, planes)
    const char* fwstatus;   // null: the unit's own (100, 4800)
    int start, end;         // the window the statistics cover
  } cases[] = {
      {"planes", "prnu", nullptr, nullptr, 900, 4200},
      {"interleaved", "prnu-interleaved", nullptr, nullptr, 900, 4200},
      {"start past the line", "prnu", nullptr, "fwstatus 2000 4800 0", 800, 4200},
      {"no end pixel", "prnu", nullptr, "fwstatus 100 0 0", 900, 4400},
      {"two-byte samples", "prnu", "calformat 5000 2 9 50", nullptr, 900, 4200},
      {"two-byte interleaved", "prnu-interleaved", "calformat 5000 2 3 49", nullptr, 900, 4200},
      // The margins leave nothing of a short line: the extremes stay as preset.
      {"500 pixels", "prnu", "calformat 500 1 6 50", "fwstatus 10 400 0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_unit(c.profile);
    for (const char* control : {c.calformat, c.fwstatus}) {
      if (control != nullptr) {
        ASSERT_EQ(model().control(control), "ok");
      }
    }
    const auto data = model().raw_calibration_data();
    BOOL result = FALSE;
    const RawInfo got = run(result);
    ASSERT_TRUE(result) << gErrorCode;

    const auto f = devsim::mk900_unit_options(c.profile)->profile.raw_data_format;
    unsigned ppl = f[0] << 8 | f[1], bpc = f[2], rows = f[3] / 3;
    bool planes = f[5] == 0x50;
    if (c.calformat) {
      unsigned lines = 0, layout = 0;
      std::sscanf(c.calformat, "calformat %u %u %u %x", &ppl, &bpc, &lines, &layout);
      rows = lines / 3;
      planes = layout == 0x50;
    }
    const RawInfo want = expected_stats(data, ppl, bpc, rows, planes, c.start, c.end);
    EXPECT_EQ(got.Ability1, 3u);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got.max[k], want.max[k]);
      EXPECT_EQ(got.min[k], want.min[k]);
      EXPECT_EQ(got.maxIndex[k], want.maxIndex[k]);
      EXPECT_EQ(got.minIndex[k], want.minIndex[k]);
      EXPECT_EQ(got.ave[k], 0);
    }
    // Only the three reads of data the device already holds.
    const auto log = commands();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(is_command(log[0], SCSI_READ10, kDataTypeRawFormat));
    EXPECT_TRUE(is_command(log[1], SCSI_READ10, kDataTypeFirmwareStatus));
    EXPECT_TRUE(is_command(log[2], SCSI_READ10, kDataTypeRawData));
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

TEST_F(DriverFamilyPrnu, TheFirstOfEqualExtremesWins) {
  start_unit("prnu");
  BOOL result = FALSE;
  const RawInfo got = run(result);
  ASSERT_TRUE(result);
  // The pattern meets each channel's extremes every 101 pixels: the first
  // inside the window is the one reported.
  for (int c = 0; c < 3; ++c) {
    unsigned first_max = 0;
    for (unsigned x = 900; x < 4200 && first_max == 0; ++x) {
      if (devsim::raw_statistics_sample(c, x, 0, 5000, 1) ==
          devsim::raw_statistics_sample(c, got.maxIndex[c], 0, 5000, 1)) {
        first_max = x;
      }
    }
    EXPECT_EQ(got.maxIndex[c], first_max);
    EXPECT_LT(got.maxIndex[c], 900 + 101);
    EXPECT_LT(got.minIndex[c], 900 + 101);
  }
}

TEST_F(DriverFamilyPrnu, FormatsWithoutStatisticsAreRefused) {
  struct Case {
    const char* name;
    const char* calformat;
  } cases[] = {
      {"three bytes a sample", "calformat 5000 3 6 50"},
      {"two lines: no whole row", "calformat 5000 1 2 50"},
  };
  start_unit("prnu");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(model().control(c.calformat), "ok");
    BOOL result = TRUE;
    const RawInfo got = run(result);
    EXPECT_FALSE(result);
    EXPECT_EQ(gErrorCode, kErrNotSupported);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(got.max[k], 0);
      EXPECT_EQ(got.min[k], 0xFFFF);
      EXPECT_EQ(got.maxIndex[k], kUntouched);
    }
  }
}

TEST_F(DriverFamilyPrnu, ReadsRunInsideTheAccessControl) {
  start_unit("prnu");
  gCtrlState = CTRL_JOB;
  BOOL result = TRUE;
  run(result);
  gCtrlState = CTRL_IDLE;
  EXPECT_FALSE(result);
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace cmddriver::testing
