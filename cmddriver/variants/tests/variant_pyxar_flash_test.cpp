// CPyxar's flash areas, LCD and control panel against an x40 unit: the
// flash information, the reads and writes of each kind in chunks, the raw
// line within the caller's count, the LCD text and information, and the
// panel values with the colour matrix sent first.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmddriver/data_types.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/variants/pyxar_blocks.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

class PyxarFlash : public PyxarTest {
 protected:
  void SetUp() override {
    PyxarTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_x40());
  }
  std::vector<DWORD> lengths(BYTE opcode, BYTE type) {
    std::vector<DWORD> out;
    for (const auto& r : sent(opcode, type)) out.push_back(data_length(r));
    return out;
  }
};

TEST_F(PyxarFlash, InformationAndTheRawLineWithinTheCallersCount) {
  FlashRAMInfo info{};
  ASSERT_TRUE(ReadFlashRAMInfo(&info)) << gErrorCode;
  DWORD sizes[8];
  std::memcpy(sizes, reinterpret_cast<const BYTE*>(&info) + 2, sizeof(sizes));  // the record is packed
  EXPECT_EQ(sizes[0], 3u);
  EXPECT_EQ(sizes[1], 5u);             // "Ready"
  EXPECT_EQ(sizes[2], 1u * 7200 * 3);  // the raw-data format's line, not the device's 30000
  EXPECT_EQ(sizes[3], 0x9000u);        // the phone book
  EXPECT_EQ(info.Ability1 & 0x04, 0x04);
  struct Case {
    BYTE mode;
  } cases[] = {{4}, {2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    RawDataControl control{};
    control.RawDataMode = c.mode;
    ASSERT_TRUE(SendRawDataControl(&control));
    // Exactly the size the information gave: the device's longer line is cut.
    std::vector<BYTE> line(sizes[2]);
    model().clear_log();
    ASSERT_TRUE(ReadFlashRAMData(line.data(), static_cast<DWORD>(line.size()), 3)) << gErrorCode;
    EXPECT_EQ(lengths(SCSI_READ10, kDataTypeRawData), std::vector<DWORD>{30000});
    // The unit's raw line: white samples 220 + (pixel mod 32) over 7200 pixels.
    auto raw = [](size_t k) { return static_cast<BYTE>(220 + k % 7200 % 32); };
    bool same = true;
    for (size_t k = 0; k < line.size(); ++k) {
      const BYTE want = c.mode == 4 ? raw(k) : raw(k / 3);  // grey: each sample three times
      same = same && line[k] == want;
    }
    EXPECT_TRUE(same);
  }
}

TEST_F(PyxarFlash, AreasAreReadAndWrittenInChunks) {
  set_debug_level(8);
  std::vector<BYTE> book(0x9000);
  ASSERT_TRUE(ReadFlashRAMData(book.data(), static_cast<DWORD>(book.size()), 1)) << gErrorCode;
  EXPECT_EQ(lengths(SCSI_READ10, kDataTypeFlashData), std::vector<DWORD>{0x8000});  // one READ at most
  EXPECT_EQ(book[0x7FFF], static_cast<BYTE>(0x7FFF * 7 + 1));
  EXPECT_EQ(book[0x8000], 0);
  // At debug level 8 the phone book read is dumped in the debug folder.
  std::ifstream dump(root_.path() / "log" / "ReadPhoneBook.epf", std::ios::binary);
  const std::vector<BYTE> dumped((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(dumped == std::vector<BYTE>(book.begin(), book.begin() + 0x8000));

  std::vector<BYTE> data(0x9000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 3);
  model().clear_log();
  ASSERT_TRUE(WriteFlashRAMData(data.data(), static_cast<DWORD>(data.size()), 7)) << gErrorCode;
  EXPECT_EQ(lengths(SCSI_SEND10, 0x86), (std::vector<DWORD>{0x8000, 0x1000}));
  EXPECT_EQ(sent(SCSI_SEND10, 0x86)[0].dtq(), 7);
  FlashRAMInfo info{};
  ASSERT_TRUE(ReadFlashRAMInfo(&info));  // restarts the areas' cursors
  std::vector<BYTE> back(0x9000);
  model().clear_log();
  ASSERT_TRUE(ReadFlashRAMData(back.data(), static_cast<DWORD>(back.size()), 7)) << gErrorCode;
  EXPECT_EQ(lengths(SCSI_READ10, kDataTypeFlashData), (std::vector<DWORD>{0x8000, 0x1000}));
  EXPECT_TRUE(back == data);
}

TEST_F(PyxarFlash, LcdTextAndInformation) {
  const std::string eighty(80, 'L');
  ASSERT_TRUE(SetLCD_String(const_cast<char*>(eighty.c_str()), 80)) << gErrorCode;
  const auto sends = sent(SCSI_SEND10, 0x86);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].data_out.size(), 84u);
  EXPECT_EQ(std::vector<BYTE>(sends[0].data_out.begin(), sends[0].data_out.begin() + 4),
            (std::vector<BYTE>{0, 0xFF, 0xFF, 80}));
  char text[100] = {};
  BYTE length = sizeof(text);
  ASSERT_TRUE(GetLCD_String(text, &length)) << gErrorCode;
  EXPECT_EQ(length, 80);
  EXPECT_EQ(std::string(text, 80), eighty);

  model().clear_log();
  const std::string long_text(81, 'x');
  EXPECT_FALSE(SetLCD_String(const_cast<char*>(long_text.c_str()), 81));
  EXPECT_EQ(gErrorCode, kErrBadValue);
  EXPECT_TRUE(commands().empty());

  const std::string twenty(20, 'T');
  ASSERT_TRUE(SetLCD_String(const_cast<char*>(twenty.c_str()), 20));
  char small[16] = {};
  length = sizeof(small);
  EXPECT_FALSE(GetLCD_String(small, &length));
  EXPECT_EQ(gErrorCode, kErrNotSupported);

  PanelInfo panel{};
  ASSERT_TRUE(ReadLcdInformation(&panel)) << gErrorCode;
  EXPECT_EQ(panel.Value1, 0x10);
  EXPECT_EQ(panel.Value2, 0x02);
  EXPECT_EQ(panel.Value3, 80);
  EXPECT_EQ(panel.Value4, 0x0140);
  EXPECT_EQ(panel.Value5, 7);
  EXPECT_EQ(panel.Value6, 8);
  EXPECT_EQ(sent(SCSI_READ10, 0xC1).back().cdb[3], 1);
}

TEST_F(PyxarFlash, PanelValuesAndTheColourMatrixSentFirst) {
  struct Case {
    BYTE index, value;
    std::vector<BYTE> block;
  } cases[] = {{0, 9, {0xFF, 0, 9}}, {1, 8, {0xFF, 8, 0}}, {2, 7, {7, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.index));
    model().clear_log();
    ASSERT_TRUE(SetControlPanelParm(c.index, c.value)) << gErrorCode;
    EXPECT_EQ(sent(SCSI_SEND10, 0x86).at(0).data_out, c.block);
    BYTE got = 0;
    ASSERT_TRUE(GetControlPanelParm(c.index, &got)) << gErrorCode;
    EXPECT_EQ(got, c.index == 2 ? 7 : c.value);
  }
  // In colour, with no matrix sent since the parameters: the identity first, once.
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(64, 16, 300).build();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  model().clear_log();
  BYTE got = 0;
  ASSERT_TRUE(GetControlPanelParm(0, &got)) << gErrorCode;
  const LONG identity[9] = {10000, 0, 0, 0, 10000, 0, 0, 0, 10000};
  const auto matrix = PyxarColorMatrixBlock(identity);
  ASSERT_EQ(sent(SCSI_SEND10, kDataTypeColorMatrix).size(), 1u);
  EXPECT_EQ(sent(SCSI_SEND10, kDataTypeColorMatrix)[0].data_out, std::vector<BYTE>(matrix.begin(), matrix.end()));
  ASSERT_TRUE(GetControlPanelParm(0, &got)) << gErrorCode;
  EXPECT_EQ(sent(SCSI_SEND10, kDataTypeColorMatrix).size(), 1u);
}

TEST_F(PyxarFlash, AreaSizesThatWrapOrFallShortAreRefused) {
  struct Case {
    const char* sizes;
    bool lcd_refused;  // GetLCD_String fails too
  } cases[] = {
      {"flash sizes 4294967295 5", true},   // wraps to 4 in 32 bits
      {"flash sizes 16777000 1000", true},  // more than one READ carries
      {"flash sizes 0 0", false},           // no panel bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes);
    ASSERT_EQ(model().control(c.sizes), "ok");
    model().clear_log();
    BYTE value = 0xEE;
    EXPECT_FALSE(GetControlPanelParm(2, &value));
    EXPECT_EQ(gErrorCode, kErrNoDevice);
    EXPECT_EQ(value, 0xEE);
    char text[255] = {};
    BYTE length = 255;
    EXPECT_EQ(GetLCD_String(text, &length), c.lcd_refused ? FALSE : TRUE);
    EXPECT_TRUE(sent(SCSI_READ10, kDataTypeFlashData).empty() || !c.lcd_refused);
  }
}

TEST_F(PyxarFlash, RawLineSizesOfNoneOrMoreThanOneReadStayInBounds) {
  struct Case {
    const char* size;
    BOOL result;
    size_t reads;  // of the raw line
  } cases[] = {
      {"flash line 16777216", FALSE, 0},  // more than one READ carries: 129, no memory taken
      {"flash line 0", TRUE, 1},          // an empty line: nothing copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(model().control(c.size), "ok");
    RawDataControl control{};
    control.RawDataMode = 4;  // colour: the line is copied as it came
    ASSERT_TRUE(SendRawDataControl(&control));
    FlashRAMInfo info{};
    ASSERT_TRUE(ReadFlashRAMInfo(&info)) << gErrorCode;
    model().clear_log();
    BYTE line[16] = {};
    EXPECT_EQ(ReadFlashRAMData(line, sizeof line, 3), c.result);
    if (!c.result) {
      EXPECT_EQ(gErrorCode, kErrNoDevice);
    }
    EXPECT_EQ(sent(SCSI_READ10, kDataTypeRawData).size(), c.reads);
    EXPECT_EQ(std::vector<BYTE>(line, line + sizeof line), std::vector<BYTE>(sizeof line, 0));
  }
}

}  // namespace
}  // namespace cmddriver::testing
