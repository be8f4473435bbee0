// The MK900 model's check of uploaded shading tables: a table worked out
// correctly from the model's calibration data passes, a wrong entry, the
// wrong byte order or a table the layout does not take leaves a note on the
// command's record (the command itself is accepted).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "devsim/mk900.h"
#include "mk900_wire.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

constexpr unsigned kPixels = 7200;

// Dark after its target of 4: the model's dark sample 4 + (p mod 4) less 4.
uint16_t dark_entry(unsigned p) { return static_cast<uint16_t>(p % 4); }
// 250 × 16384 ÷ (white mean + 1 − dark), white = 220 + (p mod 32).
uint16_t gain_entry(unsigned p) {
  const uint32_t white = 221 + p % 32 - dark_entry(p);
  return static_cast<uint16_t>(std::clamp<uint32_t>(250u * 16384 / white, 16384, 65535));
}

std::vector<BYTE> table(const std::function<uint16_t(unsigned)>& entry, bool big_endian = true) {
  std::vector<BYTE> t(2 * kPixels);
  for (unsigned p = 0; p < kPixels; ++p) {
    const uint16_t v = entry(p);
    t[2 * p + (big_endian ? 0 : 1)] = static_cast<BYTE>(v >> 8);
    t[2 * p + (big_endian ? 1 : 0)] = static_cast<BYTE>(v);
  }
  return t;
}

class ShadingCheck : public platform::testing::RootTest {
 protected:
  ShadingCheck() : device_(options()) {}
  static Mk900Options options() {
    Mk900Options o;
    o.warm_up = std::chrono::milliseconds(0);
    return o;
  }
  // Sends one table and returns the note of its record.
  std::string upload(uint16_t dtq, const std::vector<BYTE>& data) {
    device_.clear_log();
    EXPECT_EQ(transact(device_, send_cdb(0x82, static_cast<uint32_t>(data.size()), dtq), data).status, 0);
    const auto log = device_.command_log();
    return log.empty() ? "no record" : log.back().note;
  }
  Mk900 device_;
};

TEST_F(ShadingCheck, TablesAreComparedWithTheModelsOwnCalibration) {
  struct Case {
    const char* name;
    BYTE image_comp;  // of the window: 5 colour, 2 grey
    uint16_t dtq;
    std::vector<BYTE> data;
    std::string note;  // start of the expected note; empty: accepted
  };
  const std::vector<Case> cases = {
      {"colour dark red", 5, 3, table(dark_entry), ""},
      {"colour dark blue", 5, 5, table(dark_entry), ""},
      {"colour gain green", 5, 1, table(gain_entry), ""},
      {"little-endian dark", 5, 4, table(dark_entry, false), "shading dtq 4 entry 1 is 256, expected 1"},
      {"gain 1.0 everywhere", 5, 0, table([](unsigned) { return uint16_t{16384}; }), "shading dtq 0 entry 0 is 16384"},
      {"short table", 5, 2, std::vector<BYTE>(100), "shading dtq 2 length"},
      {"interleaved gain for a per-channel device", 5, 0x12, table(gain_entry), "shading dtq 18 unexpected"},
      {"grey dark", 2, 5, table(dark_entry), ""},
      {"grey gain", 2, 2, table(gain_entry), ""},
      {"grey gain as red plane", 2, 0, table(gain_entry), "shading dtq 0 unexpected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(transact(device_, kSetWindow, make_window(300, c.image_comp, 8, 0x50, 2548, 100)).status, 0);
    const std::string note = upload(c.dtq, c.data);
    if (c.note.empty()) {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_EQ(note.substr(0, c.note.size()), c.note) << note;
    }
  }
}

}  // namespace
}  // namespace devsim::testing
