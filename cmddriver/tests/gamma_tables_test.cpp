/*
 * Checks GammaTables, which keeps six 256-byte soft gamma slots (front red, green and blue, then
 * rear red, green and blue), a three-channel device table laid out as its GammaFormat gives, and
 * six pad colour bytes. Set_Gamma_Table takes a colour code (0 for every front channel, 1 to 3 for
 * one front channel, 16 and up for the rear side) together with the job state, and it reports
 * through the caller's changed flag and error code. Set_Gamma_16Bit_Table writes word tables
 * straight into the device channels. ApplyGamma then maps image bytes through the soft slots. The
 * tests write ramps or random tables and compare slots, device channels and pad bytes with the
 * values they expect.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/gamma_tables.h"
#include "cmddriver/scan_modes.h"

using namespace cmddriver;

namespace {

using Table = std::array<BYTE, 256>;

// Values wrap modulo 256 on the cast: ramp(10, 1) runs from 10 to 255 and then from 0 to 9, and
// ramp(255, -1) runs from 255 down to 0.
Table ramp(int start, int step) {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<BYTE>(start + step * i);
  return t;
}

// Slot n is the n-th consecutive 256-byte block of the soft table.
Table soft(const GammaTables& g, size_t slot) {
  Table t{};
  std::memcpy(t.data(), g.softGammaTable() + slot * 256, 256);
  return t;
}

// Channels lie back to back, each wTableSize bytes long, so channel 1 starts at byte wTableSize.
std::vector<BYTE> device_channel(const GammaTables& g, size_t channel) {
  const size_t size = g.format().wTableSize;
  return {g.deviceGammaTable() + channel * size, g.deviceGammaTable() + (channel + 1) * size};
}

// A colour job on a plain device: no curves, no inversion, no quirks.
GammaJobState colour_job() {
  GammaJobState job;
  job.APScanMode = kScanModeColor;
  job.DeviceScanMode = kScanModeColor;
  return job;
}

// Holds a GammaTables together with the changed flag and the error code that Set_Gamma_Table
// writes, so a test can inspect both after a call; the default format is 256 one-byte entries per
// channel.
struct Download {
  GammaTables tables;
  bool changed = false;
  DWORD error = 0;
  explicit Download(GammaFormat format = {256, 1}) : tables(format) {}
  // The size is 256 unless a test passes another, and 256 is the smallest size the call accepts.
  BOOL set(const Table& t, BYTE colour, const GammaJobState& job = colour_job(), WORD size = 256) {
    return tables.Set_Gamma_Table(t.data(), colour, size, job, changed, error);
  }
};

TEST(SetGammaTable, ColourZeroFillsFrontSlotsAndRearCopiesColour16OnlyRear) {
  Download d;
  const Table curve = ramp(10, 1);
  // The curve differs from the starting tables, so the call reports a change.
  ASSERT_TRUE(d.set(curve, 0));
  EXPECT_TRUE(d.changed);
  // Colour 0 fills the rear slots as well as the front ones.
  for (size_t slot = 0; slot < 6; ++slot) EXPECT_EQ(soft(d.tables, slot), curve) << slot;
  for (size_t channel = 0; channel < 3; ++channel) {
    // With the default format, each device channel holds the curve byte for byte.
    EXPECT_EQ(device_channel(d.tables, channel), std::vector<BYTE>(curve.begin(), curve.end()));
  }

  const Table rear = ramp(200, 3);
  const std::vector<BYTE> device_before(d.tables.deviceGammaTable(),
                                        d.tables.deviceGammaTable() + d.tables.deviceGammaSize());
  // Colour 16 replaces only slots 3 to 5.
  ASSERT_TRUE(d.set(rear, 16));
  for (size_t slot = 0; slot < 3; ++slot) EXPECT_EQ(soft(d.tables, slot), curve) << slot;
  for (size_t slot = 3; slot < 6; ++slot) EXPECT_EQ(soft(d.tables, slot), rear) << slot;
  // Rear colours never reach the three-channel device table.
  EXPECT_EQ(std::vector<BYTE>(d.tables.deviceGammaTable(), d.tables.deviceGammaTable() + d.tables.deviceGammaSize()),
            device_before);
}

TEST(SetGammaTable, SizeBelow256FailsAndChangesNothingLargerTakesTheFirst256) {
  Download d;
  // A full copy of the tables, so that the state after a failed call can be compared with the
  // state before it.
  const GammaTables before = d.tables;
  std::vector<BYTE> longer(1024);
  // Descending values that wrap: 255, 254, ..., 0, then 255 again.
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<BYTE>(255 - i);
  // A size of 255 is rejected with kErrBadParameter and leaves the slots, the pad colours and the
  // changed flag as they were.
  EXPECT_FALSE(d.tables.Set_Gamma_Table(longer.data(), 0, 255, colour_job(), d.changed, d.error));
  EXPECT_EQ(d.error, kErrBadParameter);
  EXPECT_FALSE(d.changed);
  for (size_t slot = 0; slot < 6; ++slot) EXPECT_EQ(soft(d.tables, slot), soft(before, slot));
  EXPECT_EQ(d.tables.padColor(), before.padColor());
  // A null table is refused as well.
  EXPECT_FALSE(d.tables.Set_Gamma_Table(nullptr, 1, 256, colour_job(), d.changed, d.error));

  // A 1024-entry table is accepted, and only its first 256 values, 255 down to 0, land in slot 1
  // for colour 2.
  EXPECT_TRUE(d.tables.Set_Gamma_Table(longer.data(), 2, 1024, colour_job(), d.changed, d.error));
  EXPECT_EQ(soft(d.tables, 1), ramp(255, -1));
}

TEST(SetGammaTable, DeviceFormatsAndDriverDoGamma) {
  const Table curve = ramp(255, -1);
  // 4096-byte tables repeat each value 16 times.
  Download wide({4096, 1});
  // With 4096 bytes per channel, each of the 256 curve values fills 16 bytes, so green[16] holds
  // curve[1] = 254 and green[4095] holds curve[255] = 0.
  ASSERT_TRUE(wide.set(curve, 2));
  const std::vector<BYTE> green = device_channel(wide.tables, 1);
  EXPECT_EQ(green[0], 255);
  EXPECT_EQ(green[15], 255);
  EXPECT_EQ(green[16], 254);
  EXPECT_EQ(green[4095], 0);
  // Byte 16 of the untouched red channel is 1 because the starting table is the identity, also
  // repeated 16 times.
  EXPECT_EQ(device_channel(wide.tables, 0)[16], 1);  // red keeps the identity

  // 512-byte tables hold big-endian words.
  Download words({512, 2});
  // Each byte value becomes a word with a zero high byte, written high byte first, so 255 and 254
  // become the bytes 0, 255, 0, 254.
  ASSERT_TRUE(words.set(curve, 3));
  const std::vector<BYTE> blue = device_channel(words.tables, 2);
  EXPECT_EQ((std::vector<BYTE>(blue.begin(), blue.begin() + 4)), (std::vector<BYTE>{0, 255, 0, 254}));

  // The host applies the curve: the device gets the identity.
  Download host;
  GammaJobState job = colour_job();
  // With this flag set, the curve lands in soft slot 0 for colour 1, while device channel 0 stays
  // the identity: 0 at entry 0 and 255 at entry 255.
  job.bDriverDoGamma = true;
  ASSERT_TRUE(host.set(curve, 1, job));
  EXPECT_EQ(soft(host.tables, 0), curve);
  EXPECT_EQ(device_channel(host.tables, 0)[0], 0);
  EXPECT_EQ(device_channel(host.tables, 0)[255], 255);
}

TEST(SetGammaTable, GreyTransformsOfTheSlot) {
  const Table identity = ramp(0, 1);
  // Inverting device types complement a grey device's tables.
  Download inverted;
  GammaJobState job = colour_job();
  // Shading table type 2 with halftone modes makes colour 1 store the complement of the identity
  // in both the front red slot and the rear red slot.
  job.ASICShadingTableType = 2;
  job.APScanMode = job.DeviceScanMode = kScanModeHalftone;
  ASSERT_TRUE(inverted.set(identity, 1, job));
  EXPECT_EQ(soft(inverted.tables, 0), ramp(255, -1));
  EXPECT_EQ(soft(inverted.tables, 3), ramp(255, -1));

  // A filtered grey scan on a device with the model curves, scanned without a
  // device filter: the curve goes to all three device channels.
  Download filtered;
  job = colour_job();
  job.APScanMode = job.DeviceScanMode = kScanModeGray;
  // With filter 1 and the model curves, the identity becomes x·255/220 + 60, clipped to 255: entry
  // 100 is 115 + 60 = 175, and entry 219 would be 253 + 60, which clips.
  job.APColorFilter = 1;
  job.bModelCurves = true;
  ASSERT_TRUE(filtered.set(identity, 1, job));
  const Table red = soft(filtered.tables, 0);
  EXPECT_EQ(red[0], 60);
  EXPECT_EQ(red[100], 100 * 255 / 220 + 60);
  EXPECT_EQ(red[219], 255);
  EXPECT_EQ(red[255], 255);
  // The same curve is copied into all three device channels.
  for (size_t channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(device_channel(filtered.tables, channel), std::vector<BYTE>(red.begin(), red.end())) << channel;
  }
}

TEST(BuildToneCurve, StretchOffsetAndGamma) {
  const Table identity = ramp(0, 1);
  Table out{};
  // Filter 2's curve: everything from 60 on is white.
  BuildToneCurve(identity.data(), out.data(), 1.0, 5, 0, 60, 0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[30], 30 * 255 / 60 + 5);
  EXPECT_EQ(out[60], 255);
  // Black and low points stretch from lo = 10 + 20·235/255 = 28.
  BuildToneCurve(identity.data(), out.data(), 1.0, 0, 10, 255, 20);
  EXPECT_EQ(out[27], 0);
  EXPECT_EQ(out[28], 0);
  EXPECT_EQ(out[29], 255 / (245 - 28));
  // Gamma 2.2 in single precision with rounding.
  BuildToneCurve(identity.data(), out.data(), 2.2, 0, 0, 255, 0);
  EXPECT_EQ(out[0], 0);
  // The expected value repeats the single-precision formula with +0.5 rounding, so a
  // double-precision computation could differ by one.
  EXPECT_EQ(out[64], static_cast<int>(std::pow(64.0f / 255.0f, 1.0f / 2.2f) * 255.0f + 0.5f));
  EXPECT_EQ(out[255], 255);
  // The result indexes the source table.
  BuildToneCurve(ramp(255, -1).data(), out.data(), 1.0, 0, 0, 255, 0);
  EXPECT_EQ(out[0], 255);
}

TEST(SetGammaTable, PadColours) {
  struct Case {
    const char* name;
    BYTE colour;
    BYTE ap_mode;
    WORD strip;
    bool white, black;
    std::array<BYTE, 6> pad;
  };
  // table[220] = 220 + 5 = 225; table[0] = 5.
  const Case cases[] = {
      {"front green, colour", 2, kScanModeColor, 0, false, false, {0, 225, 0, 0, 225, 0}},
      {"rear blue, colour", 19, kScanModeColor, 0, false, false, {0, 0, 0, 0, 0, 225}},
      {"front red, grey: first byte from table[0]", 1, kScanModeHalftone, 0, false, false, {0, 0, 0, 0, 0, 0}},
      {"front red, grey, strip colour 1", 1, kScanModeHalftone, 1, false, false, {0xFF, 0, 0, 0xFF, 0, 0}},
      {"strip colour ignored in colour modes", 1, kScanModeColor, 1, false, false, {225, 0, 0, 225, 0, 0}},
      {"white background", 1, kScanModeColor, 0, true, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"black background, grey", 1, kScanModeLineArt, 0, false, true, {0xFF, 0, 0, 0xFF, 0, 0}},
  };
  // Each case zeroes both pad colours, writes ramp(5, 1) with the case's colour and job flags, and
  // compares the six pad bytes, front three first, then rear three.
  for (const Case& c : cases) {
    Download d;
    GammaJobState job = colour_job();
    job.APScanMode = c.ap_mode;
    job.wStripColor = c.strip;
    job.bWhiteBackground = c.white;
    job.bBlackBackground = c.black;
    const BYTE zero[3] = {0, 0, 0};
    // The two calls, with false and with true, together clear all six pad bytes before the case
    // runs.
    d.tables.SetPadColor(false, zero);
    d.tables.SetPadColor(true, zero);
    ASSERT_TRUE(d.set(ramp(5, 1), c.colour, job));
    EXPECT_EQ(d.tables.padColor(), c.pad) << c.name;
  }
  // An unchanged table on an unchanged job leaves the pad colours alone.
  Download d;
  const BYTE grey[3] = {7, 7, 7};
  d.tables.SetPadColor(false, grey);
  // The identity equals the starting tables, so changed stays false and the pad value of 7 set
  // just before survives.
  ASSERT_TRUE(d.set(ramp(0, 1), 1));
  EXPECT_FALSE(d.changed);
  EXPECT_EQ(d.tables.padColor()[0], 7);
}

TEST(SetGamma16BitTable, ChannelsGetBigEndianWords) {
  // 512 bytes per channel at two bytes per entry, the only shape this test expects the 16-bit call
  // to accept.
  GammaTables g({512, 2});
  std::vector<WORD> table(256);
  // Words 0x1200 to 0x12FF, so each channel starts with the bytes 0x12, 0x00 and ends with 0xFF.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<WORD>(0x1200 + i);
  DWORD error = 0;
  ASSERT_TRUE(g.Set_Gamma_16Bit_Table(table.data(), 0, 256, error));
  for (size_t channel = 0; channel < 3; ++channel) {
    const std::vector<BYTE> bytes = device_channel(g, channel);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[511], 0xFF);
  }
  EXPECT_EQ(table[1], 0x1201);  // the caller's table is not swapped

  std::vector<WORD> other(256, 0xABCD);
  // Colour 2 rewrites only channel 1; channels 0 and 2 keep the first table.
  ASSERT_TRUE(g.Set_Gamma_16Bit_Table(other.data(), 2, 256, error));
  EXPECT_EQ(device_channel(g, 0)[0], 0x12);
  EXPECT_EQ(device_channel(g, 1)[0], 0xAB);
  EXPECT_EQ(device_channel(g, 1)[1], 0xCD);
  EXPECT_EQ(device_channel(g, 2)[0], 0x12);

  // Another colour, or fewer values than a channel holds, fail with 116.
  EXPECT_FALSE(g.Set_Gamma_16Bit_Table(other.data(), 4, 256, error));
  EXPECT_EQ(error, kErrBadParameter);
  error = 0;
  // 255 words are too few for a channel of 256 entries.
  EXPECT_FALSE(g.Set_Gamma_16Bit_Table(other.data(), 1, 255, error));
  EXPECT_EQ(error, kErrBadParameter);
  GammaTables wide({4096, 1});
  // A format with one byte per entry rejects the 16-bit table.
  EXPECT_FALSE(wide.Set_Gamma_16Bit_Table(other.data(), 1, 256, error));
}

TEST(ApplyGamma, TablesBySideModeAndFilter) {
  Download d;
  ASSERT_TRUE(d.set(ramp(1, 1), 1));
  ASSERT_TRUE(d.set(ramp(2, 1), 2));
  ASSERT_TRUE(d.set(ramp(3, 1), 3));
  // After these calls, slot 0 adds 1, slot 1 adds 2 and slot 2 adds 3, and colour 17 makes rear
  // red add 100; the rear green and rear blue slots match the front ones, as the rear colour case
  // shows.
  ASSERT_TRUE(d.set(ramp(100, 1), 17));
  struct Case {
    BYTE mode, filter;
    bool rear;
    std::vector<BYTE> out;
  };
  // Input: 10, 20, 30, 40, 50, 60.
  const Case cases[] = {
      {kScanModeColor, 0, false, {11, 22, 33, 41, 52, 63}},         // colour: red, green, blue tables
      {kScanModeColor, 0, true, {110, 22, 33, 140, 52, 63}},        // rear red differs
      {kScanModeLineArt, 2, false, {12, 22, 32, 42, 52, 62}},       // grey, green filter
      {kScanModeLineArt, 0, false, {11, 21, 31, 41, 51, 61}},       // filter 0: red
      {kScanModeLineArt, 4, false, {11, 21, 31, 41, 51, 61}},       // filter 4: red, not the rear tables
      {kScanModeLineArt, 4, true, {110, 120, 130, 140, 150, 160}},  // rear side, filter 4: rear red
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer = {10, 20, 30, 40, 50, 60};
    // The arguments after the buffer are its length, the rear-side flag, the scan mode and the
    // colour filter.
    d.tables.ApplyGamma(buffer.data(), 6, c.rear, c.mode, c.filter);
    EXPECT_EQ(buffer, c.out) << int{c.mode} << "/" << int{c.filter} << "/" << c.rear;
  }
}

// Long buffers go through the vector look-up; the lengths cover its block
// sizes, the colour phase of a tail and a partial last pixel (left alone).
TEST(ApplyGamma, EveryByteOfAnyLengthMatchesItsTable) {
  Download d;
  // A fixed seed, so every run uses the same tables and inputs.
  std::mt19937 gen(5);
  for (BYTE colour = 1; colour <= 3; ++colour) {
    Table t{};
    for (BYTE& v : t) v = static_cast<BYTE>(gen());
    ASSERT_TRUE(d.set(t, colour));
  }
  const size_t lengths[] = {1, 2, 63, 64, 65, 191, 192, 193, 194, 383, 385, 1000, 4097};
  for (const size_t length : lengths) {
    std::vector<BYTE> input(length);
    for (BYTE& v : input) v = static_cast<BYTE>(gen());
    std::vector<BYTE> colour = input, grey = input;
    // As the checks below expect, mode 4 maps bytes in red, green, blue order, and mode 0 with
    // filter 3 maps every byte through the blue slot.
    d.tables.ApplyGamma(colour.data(), static_cast<DWORD>(length), false, 4, 0);
    d.tables.ApplyGamma(grey.data(), static_cast<DWORD>(length), false, 0, 3);
    const Table blue = soft(d.tables, 2);
    for (size_t i = 0; i < length; ++i) {
      // In the colour pass, bytes of a partial last pixel stay as they were: with a length of 194,
      // bytes 192 and 193 are unchanged.
      const BYTE expected = i < length - length % 3 ? soft(d.tables, i % 3)[input[i]] : input[i];
      ASSERT_EQ(colour[i], expected) << "colour, length " << length << " byte " << i;
      // The grey pass maps every byte, the tail included.
      ASSERT_EQ(grey[i], blue[input[i]]) << "grey, length " << length << " byte " << i;
    }
  }
}

}  // namespace
