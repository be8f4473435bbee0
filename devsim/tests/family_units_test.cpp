// The units of the other device families that the MK900 model serves: their
// identity on the bus (descriptor, interface path, INQUIRY texts), and the
// behaviours they add (NVM writes by address, scan-length tunings, the raw
// calibration data of the shading statistics with its controls, the raw-data
// channel and the convolution filter), through real handles; and the
// profiles on the emulator's command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "devsim/mk900.h"
#include "devsim/model_connection.h"
#include "devsim/testing/device_test_support.h"
#include "mk900/device_table.h"
#include "mk900_wire.h"
#include "platform/device/still_image.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

using platform::StillImageDevice;

std::string text_at(const std::vector<BYTE>& data, size_t offset, size_t size) {
  return std::string(data.begin() + offset, data.begin() + offset + size);
}

class FamilyUnits : public platform::testing::RootTest {
 protected:
  static Mk900Options unit(std::string_view name) {
    auto o = mk900_unit_options(name);
    EXPECT_TRUE(o) << name;
    o->warm_up = std::chrono::milliseconds(0);
    return *o;
  }
  static std::vector<BYTE> good(Mk900& device, const Cdb& cdb, std::span<const BYTE> out = {}) {
    auto x = transact(device, cdb, out);
    EXPECT_EQ(x.error, ERROR_SUCCESS);
    EXPECT_EQ(x.status, 0) << "sense " << int(x.sense[12]) << "/" << int(x.sense[13]);
    return x.data;
  }
  static BYTE status(Mk900& device, const Cdb& cdb, std::span<const BYTE> out = {}) {
    return transact(device, cdb, out).status;
  }
};

TEST_F(FamilyUnits, EachUnitAnswersItsRowsIdsAndTexts) {
  struct Case {
    const char* profile;
    WORD vendor, product;
    const char* vendor_text;
    const char* product_text;
  } cases[] = {
      {"mk900", mk900::kVendorId, mk900::kProductId, "HALVORN ", "Pagemoor900     "},
      {"brantel", 0x1E5A, 0x2B20, "CRVN    ", "Corvane R20     "},
      {"kelsor", 0x3C41, 0x0510, "KELSOR  ", "Kelsor DS510    "},
      {"prnu", 0x1E5A, 0x2200, "CRVN    ", "Corvane P20     "},
      {"prnu-interleaved", 0x1E5A, 0x2200, "CRVN    ", "Corvane P20     "},
      {"d2", 0x1E5A, 0x2D00, "CRVN    ", "Corvane D300    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Mk900Options o = unit(c.profile);
    o.serial = "UNIT7";
    Mk900 device(o);
    const std::string path = *platform::build_usb_interface_path(c.vendor, c.product, "unit7");
    EXPECT_EQ(device.interface_path(), path);
    // A row of the device table has these ids.
    EXPECT_TRUE(std::any_of(std::begin(mk900::kDeviceTable), std::end(mk900::kDeviceTable),
                            [&](const auto& row) { return row.vendor_id == c.vendor && row.product_id == c.product; }));

    InProcessModel registration(device);
    const auto listed = platform::enumerate_still_image_interfaces();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& d) { return d.path == path; }));
    DWORD error = 0;
    auto handle = StillImageDevice::open(path, StillImageDevice::Mode::normal, error);
    ASSERT_TRUE(handle);
    BYTE descriptor[8] = {};
    DWORD returned = 0;
    ASSERT_EQ(handle->io_control(platform::IOCTL_GET_USB_DESCRIPTOR, {}, descriptor, returned), ERROR_SUCCESS);
    const uint16_t expected[4] = {c.vendor, c.product, mk900::kBcdDevice, mk900::kLanguageId};
    EXPECT_EQ(std::memcmp(descriptor, expected, sizeof expected), 0);

    std::vector<BYTE> inquiry;
    BYTE st = 0xFF;
    ASSERT_TRUE(exchange(*handle, {0x12, 0, 0, 0, 160, 0}, 160, inquiry, st));
    EXPECT_EQ(text_at(inquiry, 8, 8), c.vendor_text);
    EXPECT_EQ(text_at(inquiry, 16, 16), c.product_text);
  }
}

TEST_F(FamilyUnits, KelsorNvmWritesByAddressAndWhole) {
  Mk900 device(unit("kelsor"));
  const auto before = device.nvm();
  // The OEM layout's known values, big-endian.
  EXPECT_EQ(before[16] << 8 | before[17], 101);
  EXPECT_EQ(before[90] << 8 | before[91], 6515);

  // SEND 0xD0 selects byte 20; the next SEND 0x85 writes its 4 bytes there.
  good(device, send_cdb(0xD0, 2), hex("00 14"));
  good(device, send_cdb(0x85, 4), hex("0A 0B 0C 0D"));
  auto expected = before;
  std::memcpy(&expected[20], hex("0A 0B 0C 0D").data(), 4);
  EXPECT_EQ(device.nvm(), expected);

  // Without an address a SEND 0x85 is the whole block, with 0 or 0x14.
  std::vector<BYTE> block(128, 0x5A);
  good(device, send_cdb(0x85, 128, 0x14), block);
  EXPECT_EQ(device.nvm()[0], 0x5A);
  EXPECT_EQ(status(device, send_cdb(0x85, 4), hex("01 02 03 04")), 2);  // the address was used up
  // An address beyond the block, or bytes past its end, are refused.
  EXPECT_EQ(status(device, send_cdb(0xD0, 2), hex("00 80")), 2);
  good(device, send_cdb(0xD0, 2), hex("00 7E"));
  EXPECT_EQ(status(device, send_cdb(0x85, 4), hex("01 02 03 04")), 2);
  EXPECT_EQ(device.nvm()[126], 0x5A);

  // The MK900 has no NVM addresses.
  Mk900 mk900(unit("mk900"));
  EXPECT_EQ(status(mk900, send_cdb(0xD0, 2), hex("00 14")), 2);
}

TEST_F(FamilyUnits, TuningSendsAreTakenWhereTheUnitHasTheAbility) {
  Mk900 brantel(unit("brantel"));
  good(brantel, send_cdb(0x96, 4, 1), hex("00 00 00 32"));
  good(brantel, send_cdb(0x95, 4, 1), hex("00 00 00 32"));
  const auto log = brantel.command_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].data_type(), 0x96);
  EXPECT_EQ(log[0].dtq(), 1);
  EXPECT_EQ(log[1].data_out, hex("00 00 00 32"));
  EXPECT_EQ(status(brantel, send_cdb(0x96, 2), hex("00 00")), 2);
  Mk900 mk900(unit("feeder"));
  EXPECT_EQ(status(mk900, send_cdb(0x96, 4, 1), hex("00 00 00 32")), 2);
}

TEST_F(FamilyUnits, RawCalibrationDataFollowsTheFormatAndItsControls) {
  for (const char* profile : {"prnu", "prnu-interleaved"}) {
    SCOPED_TRACE(profile);
    Mk900 device(unit(profile));
    ASSERT_EQ(device.control("calformat 40 2 6 50"), "ok");
    ASSERT_EQ(device.control("fwstatus 3 30 9"), "ok");
    const auto format = good(device, read_cdb(0x70, 32));
    EXPECT_EQ(format[0] << 8 | format[1], 40);
    EXPECT_EQ(format[2], 2);
    EXPECT_EQ(format[3], 6);
    EXPECT_EQ(format[5], 0x50);
    EXPECT_EQ(good(device, read_cdb(0x90, 8)), hex("00 00 03 00 1E 00 09 00"));

    // Two rows of three lines, 2 bytes a sample, big-endian; G of pixel 9 in row 1.
    const auto data = good(device, read_cdb(0x71, 2 * 3 * 40 * 2));
    EXPECT_EQ(data, device.raw_calibration_data());
    const size_t sample = 120 + 40 + 9;  // row 1, plane G, pixel 9
    EXPECT_EQ(data[2 * sample] << 8 | data[2 * sample + 1], raw_statistics_sample(1, 9, 1, 40, 2));

    ASSERT_EQ(device.control("calformat 40 1 3 49"), "ok");  // one row, pixel-interleaved, one byte
    const auto interleaved = good(device, read_cdb(0x71, 120));
    EXPECT_EQ(interleaved[3 * 9 + 2], raw_statistics_sample(2, 9, 0, 40, 1));
    EXPECT_TRUE(device.control("calformat 40 1 3").starts_with("error"));
    ASSERT_EQ(device.control("calformat 0 1 3 50"), "ok");  // no pixels: zeros, whatever is asked
    EXPECT_EQ(good(device, read_cdb(0x71, 6)), std::vector<BYTE>(6, 0));
    EXPECT_TRUE(device.control("fwstatus 70000 1 1").starts_with("error"));
  }
}

TEST(RawStatisticsSample, ChannelsDifferAndExtremesRepeatInsideTheLine) {
  // Inside the margins each channel keeps to its own range and meets its
  // maximum and minimum more than once; the margins lie beyond them.
  unsigned previous_high = 0;
  for (unsigned c = 0; c < 3; ++c) {
    unsigned high = 0, low = 0xFFFF, highs = 0, lows = 0;
    for (unsigned x = 8; x + 8 < 5000; ++x) {
      const unsigned v = raw_statistics_sample(c, x, 0, 5000, 1);
      if (v > high) high = v, highs = 0;
      if (v == high) ++highs;
      if (v < low) low = v, lows = 0;
      if (v == low) ++lows;
    }
    EXPECT_GT(highs, 1u);
    EXPECT_GT(lows, 1u);
    EXPECT_GT(raw_statistics_sample(c, 0, 0, 5000, 1), high);
    EXPECT_LT(raw_statistics_sample(c, 4999, 0, 5000, 1), low);
    EXPECT_GT(low, previous_high);
    previous_high = high;
  }
  EXPECT_EQ(raw_statistics_sample(1, 100, 0, 5000, 2), raw_statistics_sample(1, 100, 0, 5000, 1) * 257);
}

TEST_F(FamilyUnits, D2RawChannelConvolutionAndInterlace) {
  Mk900 d2(unit("d2"));
  const auto inquiry = good(d2, inquiry_cdb(160));
  EXPECT_EQ(inquiry[142] << 8 | inquiry[143], 16);  // InterlaceLineNumber
  EXPECT_NE(inquiry[94], 0);
  EXPECT_EQ(inquiry[94] & 0x46, 0);  // no line planes, strip colour or tunings
  EXPECT_NE(inquiry[62] & 0x02, 0);  // background

  const std::vector<BYTE> filter = hex("3A 90 00 00 00 00 00 00 00 00 00 11");
  good(d2, send_cdb(0xC3, 12), filter);
  EXPECT_EQ(d2.command_log().back().data_out, filter);
  EXPECT_EQ(status(d2, send_cdb(0xC3, 8), hex("00 00 00 00 00 00 00 00")), 2);
  good(d2, send_cdb(0x93, 16, 0x0A0D), std::vector<BYTE>(16, 1));

  const auto format = good(d2, read_cdb(0x99, 32));
  EXPECT_EQ(format[0] << 8 | format[1], 5104);
  EXPECT_EQ(format[31], 0xA0 + 31);
  const auto raw = good(d2, read_cdb(0x9A, 300));
  for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(raw[i], static_cast<BYTE>(i * 7 + 3)) << i;

  Mk900 mk900(unit("mk900"));
  EXPECT_EQ(status(mk900, send_cdb(0xC3, 12), filter), 2);
  EXPECT_EQ(status(mk900, read_cdb(0x99, 32)), 2);
  EXPECT_EQ(status(mk900, read_cdb(0x9A, 32)), 2);
}

TEST(ProfileTable, NamesEveryUnitOnce) {
  std::vector<std::string_view> names;
  for (const auto& profile : profile_table()) names.push_back(profile.name);
  const std::vector<std::string_view> expected{
      "mk900", "feeder",        "line-planes", "brantel",     "kelsor",     "prnu",        "prnu-interleaved",
      "d2",    "d2-sequential", "cont",        "cont-duplex", "three-pass", "prnu-feeder", "scsi",
      "x40",   "x40-engine",    "x41",         "x42",         "v30",        "v33"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(find_profile("Brantel"), nullptr);
  EXPECT_EQ(find_profile("d2")->name, "d2");
}

class FamilyUnitProgram : public platform::testing::RootTest {};

TEST_F(FamilyUnitProgram, ProfileChoosesTheIdsAndTheSerialFindsTheUnit) {
  RunningEmulator brantel("BRT1", {"--profile", "brantel"});
  RunningEmulator mk900("MK1");
  ASSERT_TRUE(brantel.started());
  ASSERT_TRUE(mk900.started());
  EXPECT_EQ(brantel.path(), *platform::build_usb_interface_path(0x1E5A, 0x2B20, "brt1"));

  // ctl and stop by serial, whatever the ids; list shows the unit.
  const auto status = brantel.ctl("status");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.output.find(brantel.path()), std::string::npos) << status.output;
  const auto listed = run_program("mk900-devsim", {"list"});
  EXPECT_NE(listed.output.find(brantel.path()), std::string::npos) << listed.output;
  DWORD error = 0;
  auto handle = StillImageDevice::open(brantel.path(), StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(handle);
  std::vector<BYTE> inquiry;
  BYTE st = 0xFF;
  ASSERT_TRUE(exchange(*handle, {0x12, 0, 0, 0, 160, 0}, 160, inquiry, st));
  EXPECT_EQ(text_at(inquiry, 16, 11), "Corvane R20");
  handle.reset();
  EXPECT_EQ(run_program("mk900-devsim", {"stop", "--serial", "BRT1"}).exit_code, 0);

  const auto bad = run_program("mk900-devsim", {"--profile", "nope"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.errors.find("prnu-interleaved"), std::string::npos) << bad.errors;
  const auto help = run_program("mk900-devsim", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("kelsor"), std::string::npos);
}

}  // namespace
}  // namespace devsim::testing
