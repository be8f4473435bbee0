// CPyxar's firmware download: the firmware file of the device's model from
// the system folder, sent to a device that asks for one.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/inquiry_data.h"
#include "cmddriver/io_object.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/vendor_names.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/system_root.h"

namespace {

constexpr DWORD kFirmwareStatusSize = 8;
constexpr size_t kVersionOffset = 16;  // the version's four characters after the identification's start
constexpr size_t kVersionSize = 4;
constexpr size_t kRevisionOffset = 32;
constexpr DWORD kChecksumSize = 4;
// The largest file one SEND carries with its checksum.
constexpr ULONGLONG kMaxFirmwareSize = kMaxCommandDataLen - kChecksumSize;

// A firmware file name the device's identification may give: one name in
// the system folder, of letters, digits, blanks, '-', '_' and '.', and no "..".
bool safe_file_name(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '-' || c == '_' || c == '.';
  });
}

// "d.dd" as d × 100 + d × 10 + d; 0 for anything else.
int version_of(const char* text) {
  if (text[1] != '.') return 0;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
  return digit(text[0]) * 100 + digit(text[2]) * 10 + digit(text[3]);
}

// The version in the file: four characters 16 after the first place the
// identification stands, where they lie inside the file; 0 without one.
int file_version(const std::vector<BYTE>& file, std::string_view ident) {
  if (ident.empty() || file.size() < kVersionOffset + kVersionSize) return 0;
  for (size_t k = 0; k + kVersionOffset + kVersionSize <= file.size(); ++k) {
    if (k + ident.size() <= file.size() && std::memcmp(file.data() + k, ident.data(), ident.size()) == 0) {
      return version_of(reinterpret_cast<const char*>(file.data() + k + kVersionOffset));
    }
  }
  return 0;
}

}  // namespace

BOOL CPyxar::Download_Firmware(char*) {
  return Bracketed("DownloadFirmware", [&] {
    std::array<BYTE, kFirmwareStatusSize> status{};
    Read(kDataTypeFirmwareStatus, status.data(), kFirmwareStatusSize, 0, kDefaultReadDtq, "Read 0x90 FWstatus");
    if (status[0] == 0) return;
    DebugPrint(6, "Need to download FW");
    BYTE fresh[kInquirySize] = {};
    if (!m_pIoObject->Inquiry(fresh, static_cast<BYTE>(kInquirySize), 0)) throw "Read inquiry";
    if (!m_pIoObject->TestUnitReady(0)) throw "test unit ready";

    const std::string ident =
        cmddriver::inquiry_text(reinterpret_cast<const BYTE*>(m_Inquiry.ProductIdent), sizeof(m_Inquiry.ProductIdent));
    const std::string name = ident + ".bin";
    const std::filesystem::path path = platform::SystemRoot::system_dir() / name;
    DebugPrint(6, "binFileName = %s", path.c_str());
    // A name the device's text makes that is not one plain file name is as
    // good as a missing file.
    platform::File file;
    if (safe_file_name(name)) {
      file = platform::File::open(path, platform::FileAccess::read, platform::FileCreation::open_existing);
    }
    if (!file) {
      gErrorCode = kErrFirmwareFileMissing;
      if (!m_pIoObject->TestUnitReady(0)) throw "TestUnitCmd after FW disappear";
      return;
    }
    const ULONGLONG size = file.size().value_or(0);
    if (size > kMaxFirmwareSize) {
      gErrorCode = kErrBadValue;
      throw "firmware file too large";
    }
    std::vector<BYTE> code;
    try {
      code.resize(static_cast<size_t>(size) + kChecksumSize);
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      throw "Allocate firmwareCode";
    }
    if (file.read_at(0, code.data(), static_cast<size_t>(size)) != size) throw "ReadFile";
    file.close();
    if (platform::IniFile::windows_ini().get_int("CALI_INFO", "CheckFirmVersion", 1) == 0) return;

    const std::string fresh_ident = cmddriver::inquiry_text(fresh + 16, 16);
    const std::vector<BYTE> data(code.begin(), code.end() - kChecksumSize);
    DebugPrint(6, "FW OnBoardVer=%d, FileVer=%d", version_of(reinterpret_cast<const char*>(fresh + kRevisionOffset)),
               file_version(data, std::string_view(fresh_ident).substr(0, ident.size())));
    uint32_t sum = 0;
    for (BYTE b : data) sum += b;
    cmddriver::store_be(code.data() + size, sum, kChecksumSize);
    Send(kDataTypeFirmwareStatus, code.data(), static_cast<DWORD>(code.size()), 0, "Send 0x90 FWcode");
    if (!m_pIoObject->TestUnitReady(0)) throw "last test unit ready";
  });
}
