// CPyxar's fax image: the fax in flash area 7 written as a bitmap file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/pyxar_bitmap.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/folder.h"

namespace {

constexpr BYTE kFaxArea = 7;
constexpr DWORD kFaxInfoSize = 40;
constexpr size_t kFaxNameSize = kFaxInfoSize - 4;
constexpr DWORD kFaxHeaderSize = 52;
// As a file the driver creates for its caller is made.
constexpr unsigned kBitmapPermissions = 0644;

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
    const FaxHeader h = read_header(fax.data());
    // The rows the header announces must lie within the data, and each
    // row's pixels (the width's) within its row.
    if (kFaxHeaderSize + uint64_t{h.height} * h.row_bytes > size ||
        PyxarBitmapPixelBytes(static_cast<WORD>(std::min<DWORD>(h.bits, 0xFFFF)), h.width) > h.row_bytes) {
      gErrorCode = kErrNoDevice;
      throw "fax rows";
    }
    std::vector<BYTE> bitmap = h.bits > 0xFFFF
                                   ? std::vector<BYTE>{}
                                   : PyxarBitmapHeaders(static_cast<WORD>(h.bits), h.xdpi, h.ydpi, h.width, h.height);
    if (bitmap.empty()) throw "WriteNullBMP";
    // Rows bottom-up at the bitmap's row length: the device's row cut or
    // padded with zeros; colour pixels from RGB to BGR.
    const DWORD row_bytes = PyxarBitmapRowBytes(static_cast<WORD>(h.bits), h.width);
    const DWORD taken = std::min(row_bytes, h.row_bytes);
    bitmap.reserve(bitmap.size() + size_t{h.height} * row_bytes);
    for (DWORD r = h.height; r-- > 0;) {
      const BYTE* row = fax.data() + kFaxHeaderSize + size_t{r} * h.row_bytes;
      const size_t at = bitmap.size();
      bitmap.insert(bitmap.end(), row, row + taken);
      bitmap.resize(at + row_bytes, 0);
      if (h.bits == 24) {
        for (size_t p = at; p + 3 <= at + taken; p += 3) std::swap(bitmap[p], bitmap[p + 2]);
      }
    }
    // The file is replaced by the whole bitmap at once, in the folder
    // checked as one where the user's output may go: a fax that is refused
    // or fails on the way leaves a file already at that path as it was.
    const std::filesystem::path path(filenamepath);
    std::string problem;
    const platform::Folder folder = platform::Folder::open_output(path.parent_path(), problem);
    platform::FileReplacement replacement;
    if (folder && path.has_filename()) {
      replacement = platform::FileReplacement::start(folder, path.filename(), {.permissions = kBitmapPermissions});
    }
    if (!replacement || !replacement.file().append(bitmap.data(), bitmap.size()) || !replacement.commit()) {
      DebugPrint(1, "CPyxar::Read_Fax_Image, %s: cannot write (%s, %d)", filenamepath, problem.c_str(),
                 platform::last_error());
      throw "WriteFile";
    }
  });
}
