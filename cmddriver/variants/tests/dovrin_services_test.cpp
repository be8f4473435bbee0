// CDovrin's multifunction services through the C API against a v30 unit:
// backup, panel, application list, fax board and finish as the unit keeps
// them; the multifunction flash with its reserve always released; the raw
// scan's parameters and format; and every service refused during a scan job.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "dovrin_fixture.h"
#include "platform/byte_order.h"

namespace cmddriver::testing {
namespace {

using devsim::FramedUnit;

// Collects the function code of each logged transaction in the order the unit saw them. Calling
// clear_log just before an operation limits the list to that one operation, so a whole command
// sequence can be compared against an expected vector.
std::vector<uint16_t> functions(const FramedUnit& unit) {
  std::vector<uint16_t> out;
  for (const auto& t : unit.command_log()) out.push_back(t.function);
  return out;
}

// Adds nothing to DovrinTest. It only gives these services tests their own suite name.
class DriverFamilyDovrinServices : public DovrinTest {};

TEST_F(DriverFamilyDovrinServices, BackupPanelApplicationListFaxAndFinishReachTheUnit) {
  FramedUnit& unit = start_v30();
  // Stores a backup of type 1 holding five bytes. The info read must report exactly that size and
  // type, and the data read must return the bytes in order.
  unit.set_backup(1, {9, 8, 7, 6, 5});
  BackupInfo info{};
  ASSERT_TRUE(ReadBackupInfo(&info)) << gErrorCode;
  EXPECT_EQ(info.BDfileSize, 5u);
  EXPECT_EQ(info.BDfileType, 1u);
  BYTE backup[5] = {};
  // The buffer is exactly the reported size of 5, so the read has no spare room to write into.
  ASSERT_TRUE(ReadBackupData(backup, sizeof backup)) << gErrorCode;
  EXPECT_EQ(std::vector<BYTE>(backup, backup + 5), (std::vector<BYTE>{9, 8, 7, 6, 5}));
  // The value passes through unchanged and shows up as the unit's backup_finished.
  ASSERT_TRUE(SendBackupDataFinishedEvent(0x01020304)) << gErrorCode;
  EXPECT_EQ(unit.services().backup_finished, 0x01020304u);

  // The panel's slots are 32 bits; the record keeps their low 8, 8, 16, 16, 8, 8 bits.
  unit.set_panel({0x101, 0x102, 0x10203, 0x10405, 0x106, 0x107});
  // Worked through: 0x101 keeps its low 8 bits and becomes 1. 0x10203 keeps its low 16 bits and
  // becomes 0x0203. 0x106 becomes 6.
  PanelInfo panel{};
  ASSERT_TRUE(ReadLcdInformation(&panel)) << gErrorCode;
  EXPECT_EQ(panel.Value1, 1);
  EXPECT_EQ(panel.Value2, 2);
  // The braces convert the field to WORD so the comparison is made against the 16-bit value.
  EXPECT_EQ(WORD{panel.Value3}, 0x0203);
  EXPECT_EQ(WORD{panel.Value4}, 0x0405);
  EXPECT_EQ(panel.Value5, 6);
  EXPECT_EQ(panel.Value6, 7);

  BYTE list[6] = {1, 2, 3, 4, 5, 6};
  // The list goes out with its checksum and the key follows it. The unit then keeps all six bytes
  // as sent and records that the key was accepted.
  ASSERT_TRUE(SendApplistAndCheckSum(sizeof list, list)) << gErrorCode;
  ASSERT_TRUE(SendApplistKey()) << gErrorCode;
  EXPECT_EQ(unit.services().app_list, std::vector<BYTE>(list, list + 6));
  EXPECT_TRUE(unit.services().app_key_accepted);

  // The fax board only where the device has one.
  BYTE fax[3] = {7, 7, 7};
  // The log is cleared so that an empty log afterwards proves the fax call sent nothing at all.
  // The call still returns TRUE on this unit.
  unit.clear_log();
  EXPECT_TRUE(SendFaxBoardData(2, sizeof fax, fax)) << gErrorCode;
  EXPECT_TRUE(unit.command_log().empty());
  ASSERT_TRUE(SendFinishCmd()) << gErrorCode;
  EXPECT_EQ(unit.services().finishes, 1u);
  // The unit is stopped before a second one is started with the capability record set. On that
  // second unit the same fax call does reach the device.
  stop_units();

  FramedUnit& board = start_v30([](FramedUnit& u) { u.set_capability({0x21, 0x05}); });
  EXPECT_TRUE(SendFaxBoardData(2, sizeof fax, fax)) << gErrorCode;
  // The unit stores fax data per board index, so index 2 must hold exactly the three bytes sent.
  EXPECT_EQ(board.services().fax.at(2), std::vector<BYTE>(fax, fax + 3));
}

TEST_F(DriverFamilyDovrinServices, TheMultifunctionFlashIsFoundByTypeAndKeepsItsData) {
  FramedUnit& unit = start_v30();
  // Two areas are added, of types 3 and 5. The lookup must pick the second area by its type, not
  // take whichever area comes first.
  unit.add_flash_area({3, 0x4000, 256, 16, 0x81, {}});
  unit.add_flash_area({5, 0x8000, 512, 0, 0x02, {}});
  // Only the first byte is set, to 5, and it names the wanted type. Every other byte starts at
  // zero, so the values read back at offsets 4, 8 and 24 can only have come from the driver.
  BYTE record[32] = {5};
  ASSERT_TRUE(MFPReadFlashRAMInfo(record)) << gErrorCode;
  EXPECT_EQ(platform::load_le32(record + 4), 0x8000u);
  EXPECT_EQ(platform::load_le32(record + 8), 512u);
  EXPECT_EQ(record[24], 0x02);
  // No area has type 9, so the lookup fails with kErrFlashAreaNotFound.
  BYTE missing[32] = {9};
  EXPECT_FALSE(MFPReadFlashRAMInfo(missing));
  EXPECT_EQ(gErrorCode, kErrFlashAreaNotFound);
  // A count the device cannot mean takes no memory.
  unit.announce_flash_area_count(0x10000000);
  EXPECT_FALSE(MFPReadFlashRAMInfo(record));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  // The announced count is cleared before the write and read steps below run.
  unit.announce_flash_area_count(std::nullopt);

  std::vector<BYTE> data(40);
  // Each byte is 3i+1: 1, 4, 7 up to 118 for i=39. No two bytes are equal, so a byte that lands in
  // the wrong place cannot go unnoticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(3 * i + 1);
  unit.clear_log();
  ASSERT_TRUE(MFPWriteFlashRAMData(0x8010, data.data(), static_cast<DWORD>(data.size()))) << gErrorCode;
  // One 40-byte write at 0x8010 is exactly these five transactions, in this order. Any step added,
  // dropped or reordered breaks the comparison.
  EXPECT_EQ(functions(unit), (std::vector<uint16_t>{0x0000, 0x0029, 0x0030, 0x0051, 0x0031}));
  std::vector<BYTE> back(data.size());
  // The data is read back from the same address with the same length, and it must come back byte
  // for byte as written.
  ASSERT_TRUE(MFPReadFlashRAMData(0x8010, back.data(), static_cast<DWORD>(back.size()))) << gErrorCode;
  EXPECT_EQ(back, data);

  // The data step fails: the unit is released all the same, so the next
  // write (the unit refuses a reserve while reserved) succeeds.
  fault(unit, "data-status 2500 at 51");
  EXPECT_FALSE(MFPWriteFlashRAMData(0x8010, data.data(), static_cast<DWORD>(data.size())));
  // The status number given in the fault form becomes the API's error code unchanged.
  EXPECT_EQ(gErrorCode, 2500u);
  EXPECT_FALSE(unit.services().reserved);
  EXPECT_TRUE(MFPWriteFlashRAMData(0x8010, data.data(), static_cast<DWORD>(data.size()))) << gErrorCode;
}

TEST_F(DriverFamilyDovrinServices, TheRawScanTakesTheKeptParametersAndReportsItsFormat) {
  FramedUnit& unit = start_v30();
  // The format is 5100 pixels, 10 lines and 24 bits. A colour scan therefore comes to 5100×10×3 =
  // 153000 bytes, and a single-channel scan to 5100×10 = 51000 bytes.
  unit.set_raw_format({5100, 10, 24, 0, 0, 0, 0});
  RawDataControl control{};
  control.resolution = 600;
  control.rExposure = 3;  // 300, kept to 8 bits: 44
  control.gExposure = 2;
  control.bExposure = 1;
  control.rGain = 11;
  control.carriageSteps = 77;
  // Each case gives a raw mode, the shading passed in and the results expected for it. Those
  // results are the scan-mode word and shading the unit stores, plus the size ReadFlashRAMInfo
  // reports.
  struct Case {
    BYTE raw_mode;
    BYTE shading;  // ShadingCalibration's argument
    WORD scan_mode;
    BYTE stored_shading;
    DWORD size;
  } cases[] = {
      {3, 7, 5, 2, 153000},  // colour: three samples a pixel; shading out of range: 2
      {1, 3, 0, 3, 51000},
      {2, 0, 2, 0, 51000},  // grey without the ability record's true-grey bit
  };
  // Each mode resends the whole control record and the shading. The parameter block checked
  // afterwards therefore reflects only the current case.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.raw_mode));
    control.RawDataMode = c.raw_mode;
    ASSERT_TRUE(SendRawDataControl(&control)) << gErrorCode;
    ASSERT_TRUE(ShadingCalibration(c.shading)) << gErrorCode;
    FlashRAMInfo info{};
    ASSERT_TRUE(ReadFlashRAMInfo(&info)) << gErrorCode;
    // The byte count sits in FlashRamSize[2]. It is 153000 for mode 3 and 51000 for modes 1 and 2.
    EXPECT_EQ(DWORD{info.FlashRamSize[2]}, c.size);
    // Every case reports one byte per unit, whatever its mode.
    EXPECT_EQ(info.BytesPerUnit, 1);
    EXPECT_EQ(info.Ability1 & 0x04, 0x04);
    const std::vector<BYTE> block = unit.services().raw_parameters;
    // The block is 32 bytes of little-endian fields. Lines sit at offset 0, resolution at 2, the
    // scan mode at 4, single bytes run from 8 to 17, and the carriage steps are a 32-bit value at
    // 18.
    ASSERT_EQ(block.size(), 32u);
    EXPECT_EQ(platform::load_le16(&block[0]), 10);  // lines
    EXPECT_EQ(platform::load_le16(&block[2]), 600);
    EXPECT_EQ(platform::load_le16(&block[4]), c.scan_mode);
    EXPECT_EQ(std::vector<BYTE>(block.begin() + 8, block.begin() + 18),
              (std::vector<BYTE>{44, 200, 100, 100, 11, 0, 0, 100, c.stored_shading, 0}));
    EXPECT_EQ(platform::load_le32(&block[18]), 77u);
  }
  BYTE flash[4] = {1, 2, 3, 4};
  // The four bytes are sent with the argument 9. The unit keeps the data bytes exactly as given.
  ASSERT_TRUE(WriteFlashRAMData(flash, sizeof flash, 9)) << gErrorCode;
  EXPECT_EQ(unit.services().raw_flash, std::vector<BYTE>(flash, flash + 4));
}

// The unit's raw sample (its high byte) of channel c, column x, line y,
// worked out here on its own: a cycle of 61 steps per column.
BYTE raw_value(DWORD c, DWORD x, DWORD y) {
  // The sum (37x + 11c + 5y) mod 61 lies between 0 and 60. Multiplying by 0x0401 builds a 16-bit
  // sample, and the shift keeps its high byte. For example, x=1 with c=0 and y=0 gives 37×1025 =
  // 37925, which shifts down to 148. The largest possible value is 60 → 240.
  return static_cast<BYTE>((((37 * x + 11 * c + 5 * y) % 61) * 0x0401) >> 8);
}

// The raw format's first seven fields: pixels, lines, bits, effective range,
// side edge and ability.
std::array<uint16_t, 19> raw_format(uint16_t pixels, uint16_t lines, uint16_t bits, uint16_t ability,
                                    uint16_t first = 0, uint16_t last = 0, uint16_t side = 0) {
  // The values fill positions 0 to 6 in the order pixels, lines, bits, first, last, side, ability.
  // The remaining twelve entries are zero-initialised.
  return {pixels, lines, bits, first, last, side, ability};
}

// A colour raw scan (RawDataMode 3) of the unit's format; its size.
DWORD colour_raw_scan() {
  // The helper returns a value, so it uses EXPECT rather than ASSERT, since ASSERT cannot be used
  // in a non-void function. A failure here is reported, but the size is still returned to the
  // caller.
  RawDataControl control{};
  control.RawDataMode = 3;
  EXPECT_TRUE(SendRawDataControl(&control)) << gErrorCode;
  FlashRAMInfo info{};
  EXPECT_TRUE(ReadFlashRAMInfo(&info)) << gErrorCode;
  return info.FlashRamSize[2];
}

TEST_F(DriverFamilyDovrinServices, RawDataComesAsPixelRgbFromEveryLayout) {
  constexpr uint16_t kPixels = 8;
  constexpr uint16_t kLines = 10;
  // The expected image is in pixel-RGB order, indexed (y×pixels + x)×3 + c. For example, y=1, x=2,
  // c=1 lands at (8+2)×3+1 = 31.
  std::vector<BYTE> expected(size_t{kPixels} * kLines * 3);
  for (DWORD y = 0; y < kLines; ++y) {
    for (DWORD x = 0; x < kPixels; ++x) {
      for (DWORD c = 0; c < 3; ++c) expected[(size_t{y} * kPixels + x) * 3 + c] = raw_value(c, x, y);
    }
  }
  struct Case {
    const char* name;
    uint16_t bits, ability;
    bool line_sequential;
  } cases[] = {
      {"channel by channel", 24, 0x01, false},
      {"channel by channel, 16-bit", 48, 0x01, false},
      {"pixel-interleaved", 24, 0, false},
      {"line-sequential, 16-bit", 48, 0, true},
  };
  // Each layout gets a fresh unit, which is stopped at the end of its iteration. This keeps one
  // layout's device settings from carrying over into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramedUnit& unit = start_v30([&](FramedUnit& u) {
      if (c.line_sequential) {
        // Only the line-sequential case changes the unit's device information before start. The
        // other layouts differ only in their bits and ability values.
        ASSERT_TRUE(u.set_device_info(21, 2, std::vector<uint64_t>{1}));
      }
    });
    unit.set_raw_format(raw_format(kPixels, kLines, c.bits, c.ability));
    const DWORD size = colour_raw_scan();
    // Every layout, the 16-bit ones included, must report 8×10×3 = 240 bytes, which means one byte
    // per sample.
    ASSERT_EQ(size, expected.size());
    std::vector<BYTE> data(size);
    // The whole scan is read from offset 0 and must match the pixel-RGB image whatever layout the
    // unit sends.
    ASSERT_TRUE(ReadFlashRAMData(data.data(), size, 0)) << gErrorCode;
    EXPECT_EQ(data, expected);
    stop_units();
  }
}

TEST_F(DriverFamilyDovrinServices, WithoutRawDataTheReadersFailWith120) {
  FramedUnit& unit = start_v30();
  // No raw format read yet: nothing to read, nothing sent.
  BYTE data[64] = {};
  EXPECT_FALSE(ReadFlashRAMData(data, sizeof data, 0));
  EXPECT_EQ(gErrorCode, kErrNoRawData);
  EXPECT_TRUE(unit.command_log().empty());
  // Even after this format has been read through a colour raw scan, the read below and
  // GetRawDataInfo both still fail with kErrNoRawData.
  unit.set_raw_format(raw_format(8, 1, 24, 0x02));
  colour_raw_scan();
  EXPECT_FALSE(ReadFlashRAMData(data, sizeof data, 0));
  EXPECT_EQ(gErrorCode, kErrNoRawData);
  RawInfo info{};
  EXPECT_FALSE(GetRawDataInfo(&info));
  EXPECT_EQ(gErrorCode, kErrNoRawData);
}

TEST_F(DriverFamilyDovrinServices, SamplesWiderThan16BitsAreRefusedNotWrittenPastTheBuffer) {
  struct Case {
    const char* name;
    BYTE raw_mode;
    uint16_t bits;
  } cases[] = {
      {"24-bit grey", 2, 24},
      {"72-bit colour", 3, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramedUnit& unit = start_v30();
    // Each sample is 24 bits wide in both cases: a single 24-bit grey sample, or three 24-bit
    // channels adding up to 72 bits.
    unit.set_raw_format(raw_format(100, 10, c.bits, 0));
    RawDataControl control{};
    control.RawDataMode = c.raw_mode;
    ASSERT_TRUE(SendRawDataControl(&control)) << gErrorCode;
    FlashRAMInfo info{};
    ASSERT_TRUE(ReadFlashRAMInfo(&info)) << gErrorCode;
    // Exactly the reported size: a write past it is an overflow.
    std::vector<BYTE> data(info.FlashRamSize[2]);
    EXPECT_FALSE(ReadFlashRAMData(data.data(), static_cast<DWORD>(data.size()), 0));
    // The read is refused with kErrNotSupported rather than filling the buffer.
    EXPECT_EQ(gErrorCode, kErrNotSupported);
    stop_units();
  }
}

TEST_F(DriverFamilyDovrinServices, ARawLineLongerThanOneDataPhaseIsRefusedBeforeAnyMemory) {
  FramedUnit& unit = start_v30();
  // 65535 pixels of 2050 bits: just over the 16 MiB one data phase carries.
  unit.set_raw_format(raw_format(65535, 1, 2050, 0));
  unit.clear_log();
  RawInfo info{};
  EXPECT_FALSE(GetRawDataInfo(&info));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  // No transaction with function 0x1006 may reach the unit; the refusal must come first.
  EXPECT_EQ(count(unit, 0x1006), 0u);
}

TEST_F(DriverFamilyDovrinServices, RawLineStatisticsLookAtTheCountingPixels) {
  constexpr uint16_t kPixels = 32;
  struct Case {
    const char* name;
    std::array<uint16_t, 19> format;
    DWORD first, last;  // the pixels looked at
  } cases[] = {
      {"interleaved 16-bit, effective range", raw_format(kPixels, 1, 48, 0x08, 10, 20), 10, 20},
      {"planar 16-bit, effective range", raw_format(kPixels, 1, 48, 0x09, 10, 20), 10, 19},
      {"interleaved, side edge", raw_format(kPixels, 1, 24, 0x10, 0, 0, 5), 5, kPixels - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramedUnit& unit = start_v30();
    unit.set_raw_format(c.format);
    RawInfo info{};
    // Each statistics request uses method 4.
    info.PRNUMethod = 4;
    ASSERT_TRUE(GetRawDataInfo(&info)) << gErrorCode;
    EXPECT_EQ(platform::load_le16(&unit.services().raw_parameters[6]), 3);  // the duplex source
    for (DWORD j = 0; j < 3; ++j) {
      SCOPED_TRACE(j);
      BYTE max = 0;
      BYTE min = 255;
      DWORD max_at = 0;
      DWORD min_at = 0;
      // Maximum and minimum are taken over first to last inclusive, using strict comparisons. On
      // ties the lowest index therefore wins. The planar case expects the range to stop at 19, one
      // short of the format's stated end of 20.
      for (DWORD x = c.first; x <= c.last; ++x) {
        const BYTE v = raw_value(j, x, 0);
        if (v > max) {
          max = v;
          max_at = x;
        }
        if (v < min) {
          min = v;
          min_at = x;
        }
      }
      // Each channel's extremes and their pixel indexes must match the values worked out here from
      // raw_value.
      EXPECT_EQ(WORD{info.max[j]}, max);
      EXPECT_EQ(WORD{info.min[j]}, min);
      EXPECT_EQ(WORD{info.maxIndex[j]}, max_at);
      EXPECT_EQ(WORD{info.minIndex[j]}, min_at);
    }
    stop_units();
  }
}

TEST_F(DriverFamilyDovrinServices, EveryServiceIsRefusedDuringAScanJob) {
  // The capability record is set so that the fax-board call has a board to go to. The refusal can
  // then come only from the running job.
  FramedUnit& unit = start_v30([](FramedUnit& u) { u.set_capability({0x21, 0x05}); });
  BYTE buffer[64] = {};
  BackupInfo backup{};
  PanelInfo panel{};
  RawDataControl control{};
  FlashRAMInfo flash{};
  RawInfo raw{};
  // The list covers every service this file exercises: backup, panel, app list, fax, finish, the
  // multifunction flash and the raw scan.
  const std::function<BOOL()> calls[] = {
      [&] { return ReadBackupInfo(&backup); },
      [&] { return ReadBackupData(buffer, 4); },
      [&] { return SendBackupDataFinishedEvent(1); },
      [&] { return ReadLcdInformation(&panel); },
      [&] { return SendApplistAndCheckSum(4, buffer); },
      [&] { return SendApplistKey(); },
      [&] { return SendFaxBoardData(1, 4, buffer); },
      [&] { return SendFinishCmd(); },
      [&] { return MFPReadFlashRAMInfo(buffer); },
      [&] { return MFPReadFlashRAMData(0, buffer, 4); },
      [&] { return MFPWriteFlashRAMData(0, buffer, 4); },
      [&] { return ShadingCalibration(1); },
      [&] { return SendRawDataControl(&control); },
      [&] { return ReadFlashRAMInfo(&flash); },
      [&] { return WriteFlashRAMData(buffer, 4, 0); },
      [&] { return ReadFlashRAMData(buffer, 4, 0); },
      [&] { return GetRawDataInfo(&raw); },
  };
  expect_refused_during_job(unit, calls);
}

// Every export that takes a buffer and its size refuses a null buffer with a
// size with 151, before the device sees anything (GetBackgroundRaster keeps
// its own answer: TRUE, nothing written).
TEST_F(DriverFamilyDovrinServices, ANullBufferWithASizeIsRefusedWith151) {
  FramedUnit& unit = start_v30([](FramedUnit& u) { u.set_capability({0x21, 0x05}); });
  // A valid length of 8 goes with the null string buffer, so the null buffer is the only fault in
  // that call.
  BYTE length = 8;
  DWORD transferred = 0;
  ReadScanExParam read{};
  // The request asks for 64 bytes, while the value-initialised record leaves its buffer pointer
  // null.
  read.dwRequest = 64;
  const std::pair<const char*, std::function<BOOL()>> calls[] = {
      {"GetOperatingDeviceName", [] { return GetOperatingDeviceName(nullptr, 16); }},
      {"GeneralOperation", [] { return GeneralOperation(0, 1, 0, 4, nullptr); }},
      {"SetGammaTable", [] { return SetGammaTable(nullptr, 0, 256); }},
      {"SetGamma16BitTable", [] { return SetGamma16BitTable(nullptr, 0, 256); }},
      {"ReadScan", [] { return ReadScan(nullptr, nullptr, 64); }},
      {"ReadScanEx", [&] { return ReadScanEx(&read); }},
      {"DetectOtherAccessories", [] { return DetectOtherAccessories(nullptr, 8); }},
      {"ManageIntelligentMultiFeedData", [] { return ManageIntelligentMultiFeedData(1, 8, nullptr); }},
      {"SetNVRAMValue", [] { return SetNVRAMValue(nullptr, 4, 1); }},
      {"SendApplistAndCheckSum", [] { return SendApplistAndCheckSum(6, nullptr); }},
      {"ReadBackupData", [] { return ReadBackupData(nullptr, 5); }},
      {"SetMemberOfStructure", [&] { return SetMemberOfStructure(1, 1, nullptr, 8, &transferred); }},
      {"ReadUltraSonicRawData", [] { return ReadUltraSonicRawData(nullptr, 64); }},
      {"ReadFlashRAMData", [] { return ReadFlashRAMData(nullptr, 64, 0); }},
      {"WriteFlashRAMData", [] { return WriteFlashRAMData(nullptr, 64, 0); }},
      {"MFPReadFlashRAMData", [] { return MFPReadFlashRAMData(0x8000, nullptr, 64); }},
      {"MFPWriteFlashRAMData", [] { return MFPWriteFlashRAMData(0x8000, nullptr, 64); }},
      {"ReadRawData", [] { return ReadRawData(nullptr, 64); }},
      {"GetLCD_String", [&] { return GetLCD_String(nullptr, &length); }},
      {"GetLCD_String without a length", [] { return GetLCD_String(nullptr, nullptr); }},
      {"SetLCD_String", [] { return SetLCD_String(nullptr, 8); }},
      {"SendFaxBoardData", [] { return SendFaxBoardData(2, 16, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // The error code is reset before each call, so a 151 left over from an earlier call cannot let
    // this one pass.
    gErrorCode = 0;
    EXPECT_FALSE(call());
    EXPECT_EQ(gErrorCode, kErrBadValue);
  }
  // The log stays empty across all the calls, so not one of the refusals sent anything to the
  // device.
  EXPECT_TRUE(unit.command_log().empty());
}

}  // namespace
}  // namespace cmddriver::testing
