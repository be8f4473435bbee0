// The family-4 unit (x40): the MK900 model running the family-4 command set
// through real handles (the one-exchange INQUIRY, the 70-byte window, the
// family's SCAN, image READs with a 32-bit length, the 22-byte REQUEST
// SENSE, the sizes of the host's bulk reads in the command log), and the
// profile on the emulator's command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devsim/mk900.h"
#include "devsim/testing/device_test_support.h"
#include "mk900_wire.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

constexpr BYTE kCheckCondition = 2;

struct Reply {
  std::vector<BYTE> data;
  BYTE status = 0xFF;
  bool ok = false;
};

// The block, its data out, `data_in` bytes read in bulk reads of `part`
// bytes, and the status byte.
Reply exchange4(DeviceHandle& h, const Cdb& cdb, std::span<const BYTE> out, uint32_t data_in, uint32_t part) {
  Reply r;
  if (h.bulk_write(cdb) != ERROR_SUCCESS) return r;
  if (!out.empty() && h.bulk_write(out) != ERROR_SUCCESS) return r;
  r.data.resize(data_in);
  for (uint32_t done = 0; done < data_in;) {
    size_t got = 0;
    const uint32_t n = std::min(part, data_in - done);
    if (h.bulk_read({r.data.data() + done, n}, got, std::chrono::seconds(10)) != ERROR_SUCCESS) return r;
    done += static_cast<uint32_t>(got);
  }
  size_t got = 0;
  r.ok = h.bulk_read({&r.status, 1}, got, std::chrono::seconds(10)) == ERROR_SUCCESS && got == 1;
  return r;
}

// The family's window data: colour at 300 dpi, `b` bytes a line, `n` lines.
std::vector<BYTE> family4_window(uint32_t b, uint32_t n) {
  std::vector<BYTE> w(70);
  w[7] = 62;
  BYTE* d = w.data() + 8;
  d[2] = 0x01, d[3] = 0x2C, d[4] = 0x01, d[5] = 0x2C;  // 300 dpi
  const uint32_t width = b / 3 * 4, length = n * 4;
  for (int i = 0; i < 4; ++i) {
    d[14 + i] = static_cast<BYTE>(width >> (24 - 8 * i));
    d[18 + i] = static_cast<BYTE>(length >> (24 - 8 * i));
  }
  d[23] = 0x80;
  d[25] = 5;
  d[26] = 8;
  d[29] = 0x03;
  d[40] = 0xFF;
  d[41] = 20;
  d[42] = 0x60;
  d[45] = static_cast<BYTE>(b >> 8), d[46] = static_cast<BYTE>(b);
  d[47] = static_cast<BYTE>(n >> 8), d[48] = static_cast<BYTE>(n);
  return w;
}

class Family4Unit : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    auto options = mk900_unit_options("x40");
    ASSERT_TRUE(options);
    options->warm_up = std::chrono::milliseconds(0);
    device_ = std::make_unique<Mk900>(std::move(*options));
    handle_ = device_->open();
    ASSERT_TRUE(handle_);
  }
  Reply run(const Cdb& cdb, std::span<const BYTE> out = {}, uint32_t data_in = 0, uint32_t part = 1 << 20) {
    return exchange4(*handle_, cdb, out, data_in, part);
  }
  // The sense of the last CHECK CONDITION, as the family asks for it.
  std::vector<BYTE> sense() { return run({0x03, 0, 0, 0, 22}, {}, 22).data; }

  std::unique_ptr<Mk900> device_;
  std::unique_ptr<DeviceHandle> handle_;
};

TEST_F(Family4Unit, InquiryIsOneExchangeOf96Bytes) {
  const Reply r = run({0x12, 0, 0, 0, 96}, {}, 96);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "CRVN    ");
  EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 27), "Corvane X40");
  EXPECT_EQ(r.data[4], 91);     // 96 bytes in all
  EXPECT_EQ(r.data[50], 0x08);  // gamma download, no calibration per page
  EXPECT_EQ(r.data[62], 0xE0);  // flatbed and sheet feeder
  EXPECT_EQ(device_->command_log().back().data_in_reads, (std::vector<uint32_t>{96}));
}

TEST_F(Family4Unit, TakesTheFamilysWindowAndScanOnly) {
  // The MK900's 79-byte window and its SCAN are not the family's.
  EXPECT_EQ(run(kSetWindow, line_art_window()).status, kCheckCondition);
  EXPECT_EQ(sense()[12], 0x26);
  const Cdb window_cdb{0x24, 0, 0, 0, 0, 0, 0, 0, 70, 0};
  EXPECT_EQ(run(window_cdb, family4_window(300, 10)).status, 0);
  EXPECT_EQ(run(kScan).status, kCheckCondition);
  const std::vector<BYTE> refused = sense();
  ASSERT_EQ(refused.size(), 22u);
  EXPECT_EQ(refused[12], 0x24);
  EXPECT_EQ(run({0x1B, 0, 0, 0, 1, 0x40}).status, 0);
  // A window while the page is in progress is a sequence error.
  EXPECT_EQ(run(window_cdb, family4_window(300, 10)).status, kCheckCondition);
  EXPECT_EQ(sense()[12], 0x2C);
}

TEST_F(Family4Unit, ImageReadCarriesA32BitLength) {
  const Cdb window_cdb{0x24, 0, 0, 0, 0, 0, 0, 0, 70, 0};
  ASSERT_EQ(run(window_cdb, family4_window(300, 10)).status, 0);
  ASSERT_EQ(run({0x1B, 0, 0, 0, 1, 0}).status, 0);
  // 300 bytes: 00 00 01 2C in bytes 6-9 (a 24-bit reading would ask for 1).
  const Reply r = run({0x28, 0, 0, 0, 0x0A, 0x0D, 0, 0, 0x01, 0x2C}, {}, 300, 128);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0);
  const auto record = device_->command_log().back();
  EXPECT_EQ(record.data_in_length, 300u);
  EXPECT_EQ(record.data_in_reads, (std::vector<uint32_t>{128, 128, 44}));

  // Other READs keep 24 bits: the NVM block of 128 bytes.
  const Reply nvm = run(read_cdb(0x69, 128), {}, 128);
  EXPECT_EQ(nvm.status, 0);
  EXPECT_EQ(std::string(nvm.data.begin() + 46, nvm.data.begin() + 49), std::string(mk900::kSerialUnit1).substr(0, 3));
}

TEST_F(Family4Unit, ServicesThroughTheFamilysDataTypes) {
  const std::vector<BYTE> at_1500{0x05, 0xDC};
  // NVM by address: the address serves the next READ 0x69 or SEND 0x85 only.
  EXPECT_EQ(run(send_cdb(0xD0, 2), at_1500).status, 0);
  EXPECT_EQ(run(send_cdb(0x85, 3, 2), std::vector<BYTE>{7, 8, 9}).status, 0);
  EXPECT_EQ(run(send_cdb(0xD0, 2), at_1500).status, 0);
  EXPECT_EQ(run(read_cdb(0x69, 3), {}, 3).data, (std::vector<BYTE>{7, 8, 9}));
  EXPECT_EQ(run(read_cdb(0x69, 3), {}, 3).data, std::vector<BYTE>(3, 0));  // from the start again
  EXPECT_EQ(device_->nvm_bytes().size(), 2048u);
  EXPECT_EQ(run(send_cdb(0xD0, 2), std::vector<BYTE>{0x08, 0x00}).status, kCheckCondition);  // past 2048

  // ASIC registers, the application list's key and checksum.
  EXPECT_EQ(run(send_cdb(0xB0, 3), std::vector<BYTE>{0x01, 0x02, 0x5A}).status, 0);
  EXPECT_EQ(run(read_cdb(0xB0, 1, 0x0102), {}, 1).data, std::vector<BYTE>{0x5A});
  EXPECT_EQ(run(send_cdb(0xC1, 4, 2), std::vector<BYTE>{'a', 'b', 'c', 'd'}).status, kCheckCondition);
  EXPECT_EQ(run(send_cdb(0xC1, 4, 0), std::vector<BYTE>{0x12, 0x34, 0, 0}).status, 0);
  EXPECT_EQ(run(read_cdb(0xC1, 4, 0), {}, 4).data, (std::vector<BYTE>{0x12, 0x34, 0, 0}));

  // The LCD text in flash area 2, after the three panel bytes.
  EXPECT_EQ(run(send_cdb(0x86, 6, 0), std::vector<BYTE>{0, 0xFF, 0xFF, 2, 'O', 'K'}).status, 0);
  const std::vector<BYTE> info = run(read_cdb(0x6A, 40), {}, 40).data;
  EXPECT_EQ(std::vector<BYTE>(info.begin() + 2, info.begin() + 10), (std::vector<BYTE>{0, 0, 0, 3, 0, 0, 0, 2}));
  EXPECT_EQ(run(read_cdb(0x6B, 5, 0x0A0D, 2), {}, 5).data, (std::vector<BYTE>{1, 2, 3, 'O', 'K'}));

  const std::vector<BYTE> version = run(read_cdb(0x52, 256), {}, 256).data;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&version[64])), "X40 engine 2.10");
}

TEST_F(Family4Unit, FirmwareAndFax) {
  // The unit asks for firmware until it gets data with their byte sum.
  EXPECT_EQ(device_->control("firmware needed"), "ok");
  EXPECT_EQ(run(read_cdb(0x90, 8), {}, 8).data[0], 1);
  EXPECT_EQ(run(send_cdb(0x90, 6), std::vector<BYTE>{1, 2, 0, 0, 0, 4}).status, kCheckCondition);
  EXPECT_EQ(run(read_cdb(0x90, 8), {}, 8).data[0], 1);
  EXPECT_EQ(run(send_cdb(0x90, 6), std::vector<BYTE>{1, 2, 0, 0, 0, 3}).status, 0);
  EXPECT_EQ(run(read_cdb(0x90, 8), {}, 8).data[0], 0);

  // The fax: 40 bytes of information (a 40-byte read starts the area again),
  // then its header and rows.
  EXPECT_EQ(device_->control("fax 8 4 2 200 100 F1"), "ok");
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<BYTE> info = run(read_cdb(0x6B, 40, 0x0A0D, 7), {}, 40).data;
    EXPECT_EQ(std::vector<BYTE>(info.begin(), info.begin() + 6), (std::vector<BYTE>{60, 0, 0, 0, 'F', '1'}));
  }
  const std::vector<BYTE> fax = run(read_cdb(0x6B, 60, 0x0A0D, 7), {}, 60).data;
  EXPECT_EQ(fax[0], 8);   // bits per pixel
  EXPECT_EQ(fax[12], 2);  // height
  EXPECT_EQ(fax[24], 200);
  EXPECT_EQ(std::vector<BYTE>(fax.begin() + 52, fax.end()), (std::vector<BYTE>{1, 8, 15, 22, 32, 39, 46, 53}));
}

class Family4UnitProgram : public platform::testing::RootTest {};

TEST_F(Family4UnitProgram, ProfileX40StartsTheUnit) {
  RunningEmulator x40("X40P", {"--profile", "x40"});
  ASSERT_TRUE(x40.started());
  EXPECT_EQ(x40.path(), *platform::build_usb_interface_path(0x1E5A, 0x2400, "x40p"));
  DWORD error = 0;
  auto handle = platform::StillImageDevice::open(x40.path(), platform::StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(handle);
  std::vector<BYTE> inquiry;
  BYTE status = 0xFF;
  ASSERT_TRUE(exchange(*handle, {0x12, 0, 0, 0, 96, 0}, 96, inquiry, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(inquiry.begin() + 16, inquiry.begin() + 27), "Corvane X40");
}

}  // namespace
}  // namespace devsim::testing
