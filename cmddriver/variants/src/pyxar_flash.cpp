// CPyxar's flash areas, LCD and control panel.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/calibration.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/pyxar_blocks.h"

namespace {

constexpr WORD kDataTypeFlashWrite = 0x86;
constexpr WORD kDataTypeLcd = 0xC1;
constexpr BYTE kLcdInformation = 1;  // reserved byte of READ 0xC1
constexpr BYTE kPhoneBook = 1;
constexpr BYTE kPanelArea = 2;
constexpr BYTE kRawLine = 3;
// Flash reads and writes go in pieces of at most this many bytes.
constexpr DWORD kFlashChunk = 0x8000;
constexpr BYTE kFlashInfoAbility = 0x04;  // Ability1 bit 2
constexpr BYTE kRawModeColour = 4;
constexpr BYTE kMaxLcdText = 80;
constexpr size_t kPanelBytes = 3;
constexpr size_t kLcdInformationSize = 32;
// The debug files of the flash reads and writes (in the debug folder, at
// debug level 8).
constexpr DWORD kDumpLevel = 8;
constexpr char kRawDataDump[] = "GetRawData.csv";
constexpr char kReadPhoneBookDump[] = "ReadPhoneBook.epf";
constexpr char kWritePhoneBookDump[] = "WritePhoneBook.epf";
// A write to area 2 of exactly this size is also saved to the phone-book debug file.
constexpr DWORD kPhoneBookDumpSize = 0x80000;

// Appends the samples of the line's middle pixel to the raw-data debug file.
void dump_raw_line(const BYTE* line, size_t size) {
  if (size < 3) return;
  // This is the middle pixel's first sample, rounded down to a pixel boundary: 30 or 32 bytes both
  // give 15. Because size is at least 3, all three samples lie inside the line.
  const size_t middle = size / 2 / 3 * 3;
  char text[32];
  const int n = std::snprintf(text, sizeof(text), "%d,%d,%d\n", line[middle], line[middle + 1], line[middle + 2]);
  DebugSaveFileBin(kDumpLevel, kRawDataDump, text, static_cast<DWORD>(n));
}

// The flash information as the device sent it, sizes in host order.
FlashRAMInfo to_host(FlashRAMInfo info) {
  // The record is packed: its sizes are read and written byte-wise.
  BYTE* sizes = reinterpret_cast<BYTE*>(&info) + offsetof(FlashRAMInfo, FlashRamSize);
  // Each of the eight 32-bit sizes from FlashRamSize on arrives big-endian and is rewritten in
  // host order in place.
  for (size_t k = 0; k < 8; ++k) {
    const DWORD size = cmddriver::load_be(sizes + 4 * k, 4);
    std::memcpy(sizes + 4 * k, &size, sizeof(size));
  }
  return info;
}

// The bytes of area 2 the LCD and panel read: the text's offset and length
// added without wrapping. A sum that one READ cannot carry, or (`at_least`)
// fewer bytes than the caller needs, is a device fault.
DWORD panel_area_length(const FlashRAMInfo& info, uint64_t at_least) {
  // The sum is taken in 64 bits, so two large sizes cannot wrap to a small one.
  const uint64_t total = uint64_t{info.FlashRamSize[0]} + info.FlashRamSize[1];
  if (total > kMaxCommandDataLen || total < at_least) {
    gErrorCode = kErrNoDevice;
    throw "flash area 2 size";
  }
  return static_cast<DWORD>(total);
}

}  // namespace

BOOL CPyxar::Read_FlashRAM_Info(FlashRAMInfo* info) {
  return Bracketed("ReadFlashRAMInfo", [&] {
    FlashRAMInfo raw{};
    Read(kDataTypeFlashInfo, &raw, sizeof(raw), 0, kDefaultReadDtq, "Read 0x6A");
    FlashRAMInfo host = to_host(raw);
    // m_FlashSize keeps the device's third size before it is replaced below. Read_FlashRAM_Data
    // reads that many bytes for a raw line, so this call must come first.
    m_FlashSize = host.FlashRamSize[2];
    cmddriver::CaliFormat format{};
    Read(kDataTypeRawFormat, &format, sizeof(format), 0, kDefaultReadDtq, "Read 0x70");
    host.Ability1 |= kFlashInfoAbility;
    // The format is not word-swapped here; its pixel count is read as two big-endian bytes. The
    // reported size is a three-channel line: 2 bytes × 2550 pixels × 3 gives 15300.
    if (format.bytesPerChannel != 0) {
      const DWORD pixels = cmddriver::load_be(reinterpret_cast<const BYTE*>(&format.pixelPerLine), 2);
      host.FlashRamSize[2] = DWORD{format.bytesPerChannel} * pixels * 3;
    }
    *info = host;
  });
}

BOOL CPyxar::Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) {
  return Bracketed("ReadFlashRAMData", [&] {
    if (bFRType == kRawLine) {
      // The line's size is the device's: one READ carries at most 24 bits
      // of length, and no memory is taken for a size it cannot mean.
      if (m_FlashSize > kMaxCommandDataLen) {
        gErrorCode = kErrNoDevice;
        throw "raw line size";
      }
      std::vector<BYTE> line(m_FlashSize);
      Read(kDataTypeRawData, line.data(), m_FlashSize, 0, kDefaultReadDtq, "Read 0x71");
      // The caller sized its buffer from the flash information: at most
      // dwSize bytes go into it.
      if (m_RawDataControl.RawDataMode == kRawModeColour) {
        std::copy_n(line.begin(), std::min<size_t>(dwSize, line.size()), data);
      } else {
        // Otherwise each of the first third of the line's bytes fills three output bytes. Byte i
        // goes to data[3i..3i+2], and the last triple is cut at dwSize.
        for (size_t i = 0; i < line.size() / 3 && 3 * i < dwSize; ++i) {
          std::memset(data + 3 * i, line[i], std::min<size_t>(3, dwSize - 3 * i));
        }
      }
      dump_raw_line(data, std::min<size_t>(dwSize, line.size()));
      return;
    }
    if (bFRType == kPhoneBook) {
      // This is one read of at most 32 KiB; the rest of a larger buffer is left unfilled.
      const DWORD length = std::min(dwSize, kFlashChunk);
      Read(kDataTypeFlashData, data, length, kPhoneBook, kDefaultReadDtq, "Read 0x6B");
      DebugCreateFile(kDumpLevel, kReadPhoneBookDump);
      DebugSaveFileBin(kDumpLevel, kReadPhoneBookDump, data, length);
      return;
    }
    // Every other area is read in 32 KiB pieces into consecutive parts of data, so 0x18000 bytes
    // take three reads.
    for (DWORD done = 0; done < dwSize;) {
      const DWORD part = std::min(kFlashChunk, dwSize - done);
      Read(kDataTypeFlashData, data + done, part, bFRType, kDefaultReadDtq, "Read 0x6B");
      done += part;
    }
  });
}

BOOL CPyxar::Write_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) {
  return Bracketed("WriteFlashRAMData", [&] {
    // A four-byte write is logged in both hex and decimal.
    if (dwSize == 4) {
      DebugPrint(6, "%#X.%#X.%#X.%#X , %d.%d.%d.%d", data[0], data[1], data[2], data[3], data[0], data[1], data[2],
                 data[3]);
    }
    if (bFRType == kPanelArea && dwSize == kPhoneBookDumpSize) {
      DebugCreateFile(kDumpLevel, kWritePhoneBookDump);
      DebugSaveFileBin(kDumpLevel, kWritePhoneBookDump, data, dwSize);
    }
    // Sent in the same 32 KiB pieces, with the area passed as each command's parameter.
    for (DWORD done = 0; done < dwSize;) {
      const DWORD part = std::min(kFlashChunk, dwSize - done);
      Send(kDataTypeFlashWrite, data + done, part, bFRType, "Send 0x86");
      done += part;
    }
  });
}

BOOL CPyxar::Read_Lcd_Information(PanelInfo* info) {
  return Bracketed("ReadLcdInformation", [&] {
    std::array<BYTE, kLcdInformationSize> reply{};
    Read(kDataTypeLcd, reply.data(), kLcdInformationSize, kLcdInformation, kDefaultReadDtq, "Read 0xC1");
    // Only the first eight of the 32 reply bytes are used; Value3 and Value4 are big-endian words.
    info->Value1 = reply[0];
    info->Value2 = reply[1];
    info->Value3 = static_cast<WORD>(cmddriver::load_be(&reply[2], 2));
    info->Value4 = static_cast<WORD>(cmddriver::load_be(&reply[4], 2));
    info->Value5 = reply[6];
    info->Value6 = reply[7];
  });
}

BOOL CPyxar::Get_LCD_String(char* String, BYTE* Length) {
  return Bracketed("GetLCD_String", [&] {
    FlashRAMInfo raw{};
    Read(kDataTypeFlashInfo, &raw, sizeof(raw), 0, kDefaultReadDtq, "Read 0x6a");
    const FlashRAMInfo info = to_host(raw);
    // *Length comes in as the caller's capacity and goes out as the text's length, so that length
    // always fits a byte.
    if (*Length < info.FlashRamSize[1]) {
      gErrorCode = kErrNotSupported;
      throw "*Length < tempFlashRamInfo.FlashRamSize[1]";
    }
    // Area 2 is read up to the text's end (offset plus length), and the text is copied from its
    // offset. When both sizes are zero the area is empty and nothing is copied.
    std::vector<BYTE> area(panel_area_length(info, 0));
    Read(kDataTypeFlashData, area.data(), static_cast<DWORD>(area.size()), kPanelArea, kDefaultReadDtq, "Read 0x6b");
    if (!area.empty()) std::memcpy(String, area.data() + info.FlashRamSize[0], info.FlashRamSize[1]);
    *Length = static_cast<BYTE>(info.FlashRamSize[1]);
  });
}

BOOL CPyxar::Set_LCD_String(char* String, BYTE Length) {
  return Bracketed("SetLCD_String", [&] {
    if (Length > kMaxLcdText) {
      gErrorCode = kErrBadValue;
      throw "Length > 80";
    }
    // Four fixed bytes are followed by the text, so a Length of 5 sends 9 bytes.
    std::vector<BYTE> block = {0x00, 0xFF, 0xFF, Length};
    block.insert(block.end(), String, String + Length);
    Send(kDataTypeFlashWrite, block.data(), static_cast<DWORD>(block.size()), 0, "Send 0x86");
  });
}

BOOL CPyxar::Set_ControlPanel_Parm(BYTE Index, BYTE Value) {
  return Bracketed("SetControlPanelParm", [&] {
    std::array<BYTE, kPanelBytes> block{0xFF, 0x00, 0x00};
    // Positions count from the end: index 0 sets block[2], and index 2 replaces the leading 0xFF.
    // Any larger index sends the block unchanged.
    if (Index < kPanelBytes) block[kPanelBytes - 1 - Index] = Value;
    Send(kDataTypeFlashWrite, block.data(), sizeof(block), 0, "Send 0x86");
  });
}

BOOL CPyxar::Get_ControlPanel_Parm(BYTE Index, BYTE* value) {
  return Bracketed("GetControlPanelParm", [&] {
    if (Index >= kPanelBytes) {
      gErrorCode = kErrBadValue;
      throw "Index";
    }
    const BYTE mode = pFWparam != nullptr ? pFWparam->ScanMode : 0;
    // In grey and colour modes, an identity matrix (10000 on the diagonal) is sent first unless a
    // colour matrix has gone since the last Set_Scan_Parameter. A missing pFWparam counts as mode
    // 0.
    if (m_ColorMatrixSent == 0 && (mode == kScanModeGray || mode == kScanModeColor)) {
      PyxarColorMatrix identity{3, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}};
      if (!Set_Color_Matrix(&identity)) throw "SetColorMatrix";
    }
    FlashRAMInfo raw{};
    Read(kDataTypeFlashInfo, &raw, sizeof(raw), 0, kDefaultReadDtq, "Set 0x6a");
    const FlashRAMInfo info = to_host(raw);
    // At least three bytes are required, so the reversed index below stays inside the area.
    std::vector<BYTE> area(panel_area_length(info, kPanelBytes));
    Read(kDataTypeFlashData, area.data(), static_cast<DWORD>(area.size()), kPanelArea, 0, "Read 0x6B");
    *value = area[kPanelBytes - 1 - Index];
  });
}
