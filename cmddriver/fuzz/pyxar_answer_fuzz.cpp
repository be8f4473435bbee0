// Feeds the family-4 driver whatever a device could answer. The first byte
// picks the exchange, the next ones its arguments and then the device's
// answers, in the order the driver reads them:
//   0  the INQUIRY (96 bytes) as the transport converts and keeps it;
//   1  the NVM by address: an edge pair read for a scan method, then the
//      NVM test's write-and-read-back;
//   2  the flash information (40 bytes) and the raw-data format (32 bytes),
//      then the area the next byte names read into a buffer of the size the
//      information reports (at most 64 KiB), the LCD text and a panel value;
//   3  the fax information and data, written as a bitmap file in the
//      temporary folder; then the firmware version and status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/usb_pyxar.h"
#include "scripted_io.h"

namespace {

using fuzzing::ScriptedAnswers;
using Pyxar = fuzzing::ScriptedScanner<CPyxar>;

constexpr DWORD kMaxAreaBuffer = 1u << 16;
constexpr size_t kFaxNameSize = 36;
constexpr size_t kVersionSize = 512;
constexpr size_t kStatusSize = 8;

void inquiry(CUSB_Pyxar& transport, ScriptedAnswers& in) {
  BYTE reply[kInquirySize] = {};
  transport.Inquiry(reply, static_cast<BYTE>(kInquirySize), in.byte());
}

void nvm(Pyxar& scanner, ScriptedAnswers& in) {
  EdgeData edge{};
  scanner.Read_Edge_Data(&edge, in.byte() % 6);
  scanner.Test_NVM();
}

void flash(Pyxar& scanner, ScriptedAnswers& in) {
  RawDataControl control{};
  control.RawDataMode = in.byte();
  scanner.Send_Raw_Data_Control(&control);
  const BYTE area = in.byte() % 8;
  FlashRAMInfo info{};
  if (scanner.Read_FlashRAM_Info(&info)) {
    // Exactly the size reported: a byte written past it is past the buffer.
    const DWORD reported = info.FlashRamSize[2];  // the record is packed
    std::vector<BYTE> data(std::min(reported, kMaxAreaBuffer));
    scanner.Read_FlashRAM_Data(data.data(), static_cast<DWORD>(data.size()), area);
  }
  char text[255] = {};
  BYTE length = in.byte();
  scanner.Get_LCD_String(text, &length);
  BYTE value = 0;
  scanner.Get_ControlPanel_Parm(in.byte() % 3, &value);
}

void fax_and_firmware(Pyxar& scanner, ScriptedAnswers&) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("pyxar_answer_fuzz_" + std::to_string(::getpid()) + ".bmp")).string();
  char name[kFaxNameSize] = {};
  scanner.Read_Fax_Image(const_cast<char*>(path.c_str()), name);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  BYTE version[kVersionSize] = {};
  scanner.Get_Firmware_Version(version);
  BYTE status[kStatusSize] = {};
  scanner.Detect_Firmware_Status(status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptedAnswers in(data, size);
  const uint8_t mode = in.byte();
  fuzzing::ScriptedTransport<CUSB_Pyxar> transport(in);
  if (mode % 4 == 0) {
    inquiry(transport, in);
    return 0;
  }
  Pyxar scanner(transport);
  switch (mode % 4) {
    case 1: nvm(scanner, in); break;
    case 2: flash(scanner, in); break;
    default: fax_and_firmware(scanner, in); break;
  }
  return 0;
}
