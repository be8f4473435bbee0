// CPyxar's fax image: the fax in flash area 7 written as a bitmap file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/pyxar_bitmap.h"
#include "platform/byte_order.h"

namespace {

constexpr BYTE kFaxArea = 7;
constexpr DWORD kFaxInfoSize = 40;
constexpr size_t kFaxNameSize = kFaxInfoSize - 4;
constexpr DWORD kFaxHeaderSize = 52;

// The fax data's header (little-endian).
struct FaxHeader {
  DWORD bits, row_bytes, width, height;
  WORD xdpi, ydpi;
};

FaxHeader read_header(const BYTE* data) {
  return {platform::load_le32(data),      platform::load_le32(data + 4),  platform::load_le32(data + 8),
          platform::load_le32(data + 12), platform::load_le16(data + 24), platform::load_le16(data + 26)};
}

}  // namespace

BOOL CPyxar::Read_Fax_Image(char* filenamepath, char* FaxName) {
  return Bracketed("ReadFaxImage", [&] {
    std::array<BYTE, kFaxInfoSize> info{};
    Read(kDataTypeFlashData, info.data(), kFaxInfoSize, kFaxArea, kDefaultReadDtq, "Read 0x6B");
    const DWORD size = platform::load_le32(info.data());
    if (size == 0) return;  // no fax
    // The name's bytes (no terminator), at most the info's 36.
    const auto* name = reinterpret_cast<const char*>(info.data() + 4);
    std::memcpy(FaxName, name, strnlen(name, kFaxNameSize));
    if (size < kFaxHeaderSize || size > kMaxCommandDataLen) {
      gErrorCode = kErrNoDevice;
      throw "fax size";
    }
    std::vector<BYTE> fax(size);
    Read(kDataTypeFlashData, fax.data(), size, kFaxArea, kDefaultReadDtq, "Read 0x6B lpbuf");
    GetPlatform()->CreateEmptyFile(filenamepath);
    const FaxHeader h = read_header(fax.data());
    // The rows the header announces must lie within the data, and each
    // row's pixels (the width's) within its row.
    if (kFaxHeaderSize + uint64_t{h.height} * h.row_bytes > size ||
        PyxarBitmapPixelBytes(static_cast<WORD>(std::min<DWORD>(h.bits, 0xFFFF)), h.width) > h.row_bytes) {
      gErrorCode = kErrNoDevice;
      throw "fax rows";
    }
    if (h.bits > 0xFFFF || !WriteNullBMP(filenamepath, static_cast<WORD>(h.bits), h.xdpi, h.ydpi, h.width, h.height)) {
      throw "WriteNullBMP";
    }
    // Rows bottom-up at the bitmap's row length: the device's row cut or
    // padded with zeros; colour pixels from RGB to BGR.
    const DWORD row_bytes = PyxarBitmapRowBytes(static_cast<WORD>(h.bits), h.width);
    std::vector<BYTE> row(row_bytes);
    for (DWORD r = h.height; r-- > 0;) {
      std::fill(row.begin(), row.end(), 0);
      std::memcpy(row.data(), fax.data() + kFaxHeaderSize + size_t{r} * h.row_bytes, std::min(row_bytes, h.row_bytes));
      if (h.bits == 24) {
        for (size_t p = 0; p + 3 <= std::min(row_bytes, h.row_bytes); p += 3) std::swap(row[p], row[p + 2]);
      }
      if (!GetPlatform()->WriteToFile(filenamepath, row_bytes, row.data())) throw "WriteFile";
    }
  });
}
