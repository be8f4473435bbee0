// The built-in test chart, checked from decoded image data at two resolutions,
// and the text control interface.
#include <gtest/gtest.h>

#include "devsim/mk900.h"
#include "mk900_wire.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

class Mk900Chart : public platform::testing::RootTest, public ::testing::WithParamInterface<uint16_t> {};

// Colour page of the whole letter chart: corner marks and the patch row land
// where the chart puts them (platen units of 1/600 in scaled to the resolution).
TEST_P(Mk900Chart, CornerMarksAndPatchesAtTheirPlaces) {
  const uint16_t dpi = GetParam();
  Mk900Options o;
  o.page = PageKind::chart;
  Mk900 device(o);
  const uint32_t px = 5100 * dpi / 600, lines = 6600 * dpi / 600, b = 3 * px;
  ASSERT_TRUE(start_page(device, make_window(dpi, 5, 8, 0x60, b, lines)));
  auto page = read_page(device, b, lines);
  ASSERT_EQ(page.size(), size_t{b} * lines);
  auto at = [&](uint32_t platen_x, uint32_t platen_y) {
    const size_t i = size_t{platen_y * dpi / 600} * b + size_t{platen_x * dpi / 600} * 3;
    return std::array<BYTE, 3>{page[i], page[i + 1], page[i + 2]};
  };
  const std::array<BYTE, 3> black{0, 0, 0}, white{255, 255, 255};
  // Corner marks: 120-unit squares inset 150 from each corner.
  for (uint32_t x : {210u, 5100u - 210u}) {
    for (uint32_t y : {210u, 6600u - 210u}) {
      EXPECT_EQ(at(x, y), black) << x << "," << y;
      EXPECT_EQ(at(x - 80, y), white) << x << "," << y;
      EXPECT_EQ(at(x, y + 80), white) << x << "," << y;
    }
  }
  // Patch row: red, green, blue, cyan, magenta, yellow, black, grey, 550 apart from X 350.
  const std::array<std::array<BYTE, 3>, 8> patches{
      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}, {128, 128, 128}}};
  for (uint32_t i = 0; i < patches.size(); ++i) {
    EXPECT_EQ(at(350 + i * 550 + 250, 1620), patches[i]) << "patch " << i;
    EXPECT_EQ(at(350 + i * 550 + 525, 1620), white) << "gap after patch " << i;
  }
  // Grey steps rise from black to white.
  EXPECT_EQ(at(350 + 200, 2400), black);
  EXPECT_EQ(at(350 + 10 * 400 + 200, 2400), white);
  EXPECT_EQ(at(350 + 5 * 400 + 200, 2400)[0], 127);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, Mk900Chart, ::testing::Values(uint16_t{150}, uint16_t{300}));

class Mk900Control : public platform::testing::RootTest {};

TEST_F(Mk900Control, TextCommandsDriveTheModel) {
  Mk900 device;
  const std::string help = device.control("help");
  for (const char* word : {"press", "unplug", "plug", "fault", "faults", "log", "led", "lamp", "nvm", "warmup",
                           "latency", "idle", "page"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(device.control("led 6"), "ok");
  EXPECT_EQ(device.led(), 6);
  EXPECT_EQ(device.control("press 3 long"), "ok");
  auto h = device.open();
  std::array<BYTE, 8> event{};
  ASSERT_EQ(h->wait_event(event, std::chrono::milliseconds(1000)), ERROR_SUCCESS);
  EXPECT_EQ(event, (std::array<BYTE, 8>{0xC1, 3, 0, 0, 0, 0, 6, 0}));

  EXPECT_EQ(device.control("fault sense 4 15 01 at 1b"), "ok");
  EXPECT_EQ(device.control("faults"), "sense 04 15 01 at 1B\n");
  EXPECT_EQ(device.control("faults clear"), "ok");
  EXPECT_EQ(device.control("fault sense 4 15"), "error: fault: missing value after 'sense'");
  EXPECT_EQ(device.control("fault melt").rfind("error:", 0), 0u);

  EXPECT_EQ(device.control("nvm poke 70 01 2C"), "ok");  // sleep time 300 minutes
  EXPECT_EQ(device.nvm()[71], 0x2C);
  const std::string snapshot = device.control("nvm snapshot");
  EXPECT_EQ(device.control("nvm poke 46 00"), "ok");  // empty serial
  EXPECT_EQ(device.nvm()[46], 0);
  EXPECT_EQ(device.control("nvm restore " + snapshot), "ok");
  EXPECT_EQ(device.nvm()[46], 'H');

  EXPECT_EQ(device.control("lamp off"), "ok");
  EXPECT_EQ(device.control("lamp"), "0");
  EXPECT_EQ(device.control("page pattern"), "ok");
  EXPECT_EQ(device.control("page /nonexistent.png").rfind("error:", 0), 0u);

  EXPECT_EQ(transact(*h, kTestUnitReady).status, 0);
  const std::string log = device.control("log");
  EXPECT_NE(log.find("cdb 00 00 00 00 00 00 00 00 00 00 status 00"), std::string::npos) << log;
  EXPECT_EQ(device.control("unplug"), "ok");
  EXPECT_FALSE(device.plugged());
  EXPECT_EQ(device.control("plug"), "ok");
  EXPECT_EQ(device.control("bogus").rfind("error:", 0), 0u);
}

}  // namespace
}  // namespace devsim::testing
