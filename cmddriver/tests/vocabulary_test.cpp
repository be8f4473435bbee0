// The numbers behind the driver's names: callers compare error codes and fill
// scan modes and methods by these values, and the device knows the data
// types by them, so a changed value is a changed interface.
#include <gtest/gtest.h>

#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/scan_modes.h"

namespace {

// One row of the pin table. It holds the constant's spelled name for the failure message, its
// compiled value and the number it must keep. Both numbers are DWORD, so byte- and word-sized
// constants are widened before they are compared.
struct Pin {
  const char* name;
  DWORD value;
  DWORD expected;
};
// The macro turns the constant's name into a string, so a failing check names the constant that
// moved. For example, PIN(kErrBusy, 150) becomes Pin{"kErrBusy", kErrBusy, 150}.
#define PIN(name, expected) \
  Pin { #name, name, expected }

TEST(Vocabulary, EveryNamedNumberKeepsItsValue) {
  const Pin pins[] = {
      // Error codes.
      PIN(kErrDeviceNotReady, 101),
      PIN(kErrNoPaper, 105),
      PIN(kErrAccessoryNotReady, 107),
      PIN(kErrBadParameter, 116),
      PIN(kErrScanModeUnknown, 117),
      PIN(kErrNoRawData, 120),
      PIN(kErrNotSupported, 123),
      PIN(kErrNoDevice, 129),
      PIN(kErrBusy, 150),
      PIN(kErrBadValue, 151),
      PIN(kErrNoMemory, 152),
      PIN(kErrScsiRequest, 154),
      PIN(kErrButtonWait, 155),
      PIN(kErrDeviceAbort, 158),
      PIN(kErrDeviceAbortOther, 159),
      PIN(kErrRegisterLocked, 163),
      PIN(kErrLampNotReady, 164),
      PIN(kErrFirmwareFileMissing, 166),
      PIN(kErrLampFailure, 178),
      PIN(kErrEndOfPage, 184),
      PIN(kErrMultifeed, 187),
      PIN(kErrNoFeeder, 188),
      PIN(kErrEndOfPageMultifeed, 189),
      PIN(kErrResource, 250),
      PIN(kErrDeviceErrorFirst, 2000),
      PIN(kErrFlashAreaNotFound, 2005),
      PIN(kErrDeviceStatus2500, 2500),
      // Scan modes.
      PIN(kScanModeLineArt, 0),
      PIN(kScanModeHalftone, 1),
      PIN(kScanModeGray, 2),
      PIN(kScanModeColor3, 3),
      PIN(kScanModeColor, 4),
      PIN(kScanModeYcc, 6),
      PIN(kScanModeJpegColorFirst, 7),
      PIN(kScanModeJpegColorLast, 10),
      PIN(kScanModeJpegGray, 11),
      // Scan methods.
      PIN(kScanMethodFlatbed, 0),
      PIN(kScanMethodFeederFront, 1),
      PIN(kScanMethodTransparency, 2),
      PIN(kScanMethodOther, 3),
      PIN(kScanMethodFeederDuplex, 4),
      PIN(kScanMethodFeederRear, 5),
      // ExtScanParam bits.
      PIN(kExtScanValid, 0x8000),
      PIN(kExtScanCommandForm, 0x4000),
      PIN(kExtScanContinuous, 0x2000),
      PIN(kExtScanBothSides, 0x0800),
      PIN(kExtScanContinueOnMultifeed, 0x0400),
      PIN(kExtScanUltrasonic, 0x0010),
      // READ and SEND data types and qualifiers.
      PIN(kDataTypeImage, 0x00),
      PIN(kDataTypeCaliFormat, 0x60),
      PIN(kDataTypeCaliOneChannel, 0x61),
      PIN(kDataTypeCaliThreeChannels, 0x62),
      PIN(kDataTypeAccessories, 0x64),
      PIN(kDataTypeCaliDark, 0x66),
      PIN(kDataTypeNvm, 0x69),
      PIN(kDataTypeFlashInfo, 0x6A),
      PIN(kDataTypeFlashData, 0x6B),
      PIN(kDataTypeRawFormat, 0x70),
      PIN(kDataTypeRawData, 0x71),
      PIN(kDataTypeFirmwareStatus, 0x90),
      PIN(kDataTypeBackground, 0x9B),
      PIN(kDataTypeUltrasonicRaw, 0x9C),
      PIN(kDataTypeLedNumber, 0xA1),
      PIN(kDataTypeGamma, 0x81),
      PIN(kDataTypeShading, 0x82),
      PIN(kDataTypeColorMatrix, 0x83),
      PIN(kDataTypeNvmWrite, 0x85),
      PIN(kDataTypeOpticalUnit, 0x88),
      PIN(kDataTypeConcernArea, 0x8C),
      PIN(kDataTypeRawControl, 0x93),
      PIN(kDataTypeTuningFirst, 0x96),
      PIN(kDataTypeTuningSecond, 0x95),
      PIN(kDataTypeStripColor, 0x97),
      PIN(kDataTypePowerSave, 0xA2),
      PIN(kDataTypeLedNumberSend, 0xA4),
      PIN(kDataTypeMultifeedReset, 0xA5),
      PIN(kDataTypeConvolution, 0xC3),
      PIN(kDataTypeJpegTables, 0x8B),
      PIN(kDataTypeMultifeedData, 0x8D),
      PIN(kDataTypeLamp, 0xA0),
      PIN(kDefaultReadDtq, 0x0A0D),
      PIN(kNvmDriverDtq, 0x14),
  };
  // Each row uses EXPECT rather than ASSERT, so one run reports every moved value, not only the
  // first.
  for (const Pin& pin : pins) EXPECT_EQ(pin.value, pin.expected) << pin.name;
  // The debug settings key is pinned as text beside the numbers. The backslashes are escaped, so
  // the compared string has single separators.
  EXPECT_STREQ(cmddriver::kDebugSettingsKey, "Software\\VeltData\\TWAIN");
}

// The grouping predicates are checked against tables that include values between and past the
// named constants. A predicate whose range grows or shrinks therefore fails.
TEST(Vocabulary, ModeAndMethodPredicates) {
  // Modes 0 to 12: one bit, colour (uncompressed), JPEG, JPEG colour.
  const struct {
    BYTE mode;
    // The answer each of the four predicates must give for that mode.
    bool one_bit, color, jpeg, jpeg_color;
  } modes[] = {
      {0, true, false, false, false},  {1, true, false, false, false},   {2, false, false, false, false},
      {3, false, true, false, false},  {4, false, true, false, false},   {5, false, false, false, false},
      {6, false, false, false, false}, {7, false, false, true, true},    {10, false, false, true, true},
      {11, false, false, true, false}, {12, false, false, false, false},
  };
  // Modes 5 and 12 fall outside every group. Modes 7 and 10 are the ends of the JPEG colour range,
  // so both edges of that range are tried. Modes 8 and 9 are not listed.
  for (const auto& m : modes) {
    EXPECT_EQ(is_one_bit_mode(m.mode), m.one_bit) << int(m.mode);
    EXPECT_EQ(is_color_mode(m.mode), m.color) << int(m.mode);
    EXPECT_EQ(is_jpeg_mode(m.mode), m.jpeg) << int(m.mode);
    EXPECT_EQ(is_jpeg_color_mode(m.mode), m.jpeg_color) << int(m.mode);
  }
  for (BYTE method = 0; method < 8; ++method) {
    // Every method from 0 to 7 is tried. Front feeder 1, duplex 4 and rear 5 must be the only
    // sheet-fed methods, so unnamed values 6 and 7 must answer false.
    EXPECT_EQ(is_sheet_fed_method(method), method == 1 || method == 4 || method == 5) << int(method);
  }
  // Both sides are wanted only when the valid bit 0x8000 and the both-sides bit 0x0800 are set
  // together. 0x8800 has both bits, 0x0800 lacks the valid bit and 0x8000 lacks the both-sides
  // bit.
  EXPECT_TRUE(wants_both_sides(0x8800));
  EXPECT_FALSE(wants_both_sides(0x0800));
  EXPECT_FALSE(wants_both_sides(0x8000));
  // The codes the driver's decisions group.
  EXPECT_TRUE(is_device_abort(158) && is_device_abort(159) && !is_device_abort(157));
  // Code 189 belongs to both the end-of-page group and the multifeed group, while 184 and 187 each
  // belong to only one.
  EXPECT_TRUE(is_end_of_page(184) && is_end_of_page(189) && !is_end_of_page(187));
  EXPECT_TRUE(is_multifeed(187) && is_multifeed(189) && !is_multifeed(184));
  // 2000 is the lowest device error, so 1999 just below it is not one, and 2500 above it is one.
  EXPECT_TRUE(is_device_error(2000) && is_device_error(2500) && !is_device_error(1999));
}

}  // namespace
