// Feeds CDovrin's services whatever a family-3 device could answer. The
// first byte picks the service, the next ones its arguments and then the
// device's answers, in the order the service reads them:
//   0  the NVRAM translations: the NVM record read from the stream (or
//      written, initialised, an edge pair or calibration samples stored),
//      the stream given by its 8-byte size and its bytes;
//   1  the raw scan: the raw control record (32 bytes), the raw format
//      (38 bytes) and the raw data, read into a buffer of exactly the size
//      the flash information reports (at most 64 KiB), then the statistics
//      of one raw line;
//   2  whether a DeviceInformation stream (the rest of the input) offers a
//      value: the tag (1 byte), the value (2 bytes) and the supported value
//      a request then takes;
//   3  the multifunction flash areas (their count and 32-byte records) and
//      the panel information.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmddriver/variants/dovrin.h"
#include "cmddriver/variants/dovrin_device_info.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "scripted_io.h"

namespace {

using fuzzing::ScriptedAnswers;
using Dovrin = fuzzing::ScriptedScanner<CDovrin>;

constexpr DWORD kMaxRawBuffer = 1u << 16;
constexpr BYTE kColourFlag = 0x40;  // AbilityEx5: the device scans colour line-sequentially

void require(bool holds) {
  if (!holds) std::abort();
}

void nvram(Dovrin& scanner, ScriptedAnswers& in) {
  const BYTE op = in.byte();
  NvmData data{};
  in.take_some(&data, op % 5 == 1 ? sizeof data : 0);
  switch (op % 5) {
    case 0: scanner.Read_NVM_Data(&data); break;
    case 1: scanner.Write_NVM_Data(&data, 0); break;
    case 2: {
      NvmInitData init{};
      in.take_some(&init, sizeof init);
      scanner.Initialize_NVM(&init);
      break;
    }
    case 3: {
      EdgeData edge{};
      in.take_some(&edge, sizeof edge);
      scanner.Send_Edge_Data(&edge, in.byte() % 4);
      break;
    }
    default: {
      // The selector and the samples of the calibration group, as given.
      std::vector<BYTE> samples(in.byte());
      in.take_some(samples.data(), samples.size());
      DWORD transferred = 0;
      scanner.Set_Member_Of_Structure(2, 2, samples.empty() ? nullptr : samples.data(),
                                      static_cast<DWORD>(samples.size()), &transferred);
      break;
    }
  }
}

void raw(Dovrin& scanner, ScriptedAnswers& in) {
  if ((in.byte() & 1) != 0) scanner.inquiry().AbilityEx5 |= kColourFlag;
  RawDataControl control{};
  in.take_some(&control, sizeof control);
  scanner.Send_Raw_Data_Control(&control);
  FlashRAMInfo info{};
  if (scanner.Read_FlashRAM_Info(&info)) {
    // Exactly the size reported: a byte written past it is past the buffer.
    const DWORD reported = info.FlashRamSize[2];  // the record is packed
    std::vector<BYTE> data(std::min(reported, kMaxRawBuffer));
    scanner.Read_FlashRAM_Data(data.data(), static_cast<DWORD>(data.size()), 0);
  }
  RawInfo statistics{};
  statistics.PRNUMethod = in.byte();
  scanner.Get_Raw_Data_Info(&statistics);
}

void device_information(ScriptedAnswers& in) {
  const DWORD tag = in.byte();
  const uint64_t value = in.word();
  // An exact-size copy of the stream: a read past it is past the buffer.
  std::vector<BYTE> stream(in.left());
  in.take(stream.data(), stream.size());
  uint64_t lower = 0x5A5A;
  uint64_t upper = 0xA5A5;
  const int answer = dovrin::CheckDeviceInfo(stream.data(), stream.size(), tag, value, &lower, &upper);
  require(answer == dovrin::kInfoUnsupported || answer == dovrin::kInfoHolds || answer == dovrin::kInfoNearest);
  if (answer == dovrin::kInfoNearest) {
    const WORD chosen = dovrin::ChooseNearest(static_cast<WORD>(value), lower, upper);
    require(chosen == static_cast<WORD>(lower) || chosen == static_cast<WORD>(upper));
  }
}

void flash_and_panel(Dovrin& scanner, ScriptedAnswers& in) {
  BYTE area[32] = {};
  area[0] = in.byte();
  scanner.MFP_Read_FlashRAMInfo(area);
  PanelInfo panel{};
  scanner.Read_Lcd_Information(&panel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptedAnswers in(data, size);
  const uint8_t mode = in.byte();
  if (mode % 4 == 2) {
    device_information(in);
    return 0;
  }
  fuzzing::ScriptedTransport<CUSB_Dovrin> transport(in);
  Dovrin scanner(transport);
  switch (mode % 4) {
    case 0: nvram(scanner, in); break;
    case 1: raw(scanner, in); break;
    default: flash_and_panel(scanner, in); break;
  }
  return 0;
}
